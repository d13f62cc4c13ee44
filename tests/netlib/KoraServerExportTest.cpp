// The export KORA_ServerItf of libKORA.so, used as a host outside the system uses it: loaded
// at run time, interfaces reached through their slots, the live-object count.
#include "include/KORA.h"

#include "platform/ComBase.h"
#include "platform/NetInfo.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

using namespace zel;

TEST(NetKoraExport, ServerObjectsThroughTheExport)
{
    const std::string path = std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto serverItf = reinterpret_cast<TKORA_ServerItf>(dlsym(library, "KORA_ServerItf"));
    auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
    ASSERT_NE(serverItf, nullptr);
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);

    IVantServer* first = nullptr;
    serverItf(&first);
    ASSERT_NE(first, nullptr);
    IVantServer* second = nullptr;
    serverItf(&second);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(canUnload(), S_FALSE);

    EXPECT_EQ(first->GetProtocolVersion(), 100000002);
    EXPECT_EQ(first->GetLifepingCycle(), 300000u);
    first->SetLifepingCycle(20000);
    EXPECT_EQ(first->GetLifepingCycle(), 20000u);
    EXPECT_EQ(first->GetBindPort(), 32095);
    EXPECT_EQ(first->GetArpdPort(), 32097);
    EXPECT_FALSE(first->GetActive());
    EXPECT_TRUE(first->CanShutdown());
    EXPECT_EQ(first->GetClientCount(), 0);
    EXPECT_EQ(first->GetState(), 0);
    first->SetActive(false);  // stopped already: nothing changes
    EXPECT_EQ(first->GetState(), 0);
    TBStr address;
    first->GetBindAddress(address.Put());
    EXPECT_EQ(address.Str(), GetLocalAddressList().front());  // the machine's first address

    IVANT* base = nullptr;
    ASSERT_EQ(first->QueryInterface(IVANT::iid, reinterpret_cast<void**>(&base)), S_OK);
    EXPECT_EQ(base, static_cast<IVANT*>(first));
    base->Release();

    // Handing the variable a new object releases the old one.
    serverItf(&first);
    EXPECT_NE(first, second);
    first->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    second->Release();
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(library);
}
