// The hosts' run-time binding of the library: load on first use, fetch exports by name,
// free only what this binding loaded and only when the library has no live objects.
#include "hostkit/KORA_Interface.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace zel;

namespace {

const std::string FAKE_KORA = std::string(ZEL_BIN_DIR) + "/libFakeKora.so";
const std::string REAL_KORA = std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME;

bool IsLoaded(const std::string& file)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// An interface variable's old value, to see that it is released.
class TProbe : public IUnknown {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++Refs; }
    uint32_t Release() override { return --Refs; }
    uint32_t Refs = 1;
};

template <class T>
T* AsItf(IUnknown* object)
{
    return reinterpret_cast<T*>(object);
}

void ReleaseItf(void* itf)
{
    if (itf)
        static_cast<IUnknown*>(itf)->Release();
}

}  // namespace

TEST(KoraBinding, LoadsOnFirstUseAndFreesOnlyWhenNothingLives)
{
    ASSERT_FALSE(IsLoaded(FAKE_KORA));
    TKoraBinding binding(FAKE_KORA);
    binding.End();
    EXPECT_FALSE(binding.Bound()) << "a binding never asked for an object loads nothing";
    EXPECT_FALSE(IsLoaded(FAKE_KORA));

    IVantClient* one = nullptr;
    IVantClient* two = nullptr;
    binding.GetClientItf(&one);
    binding.GetClientItf(&two);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two) << "each call makes a new object";
    EXPECT_TRUE(binding.Bound());
    EXPECT_FALSE(binding.FoundLoaded());
    EXPECT_TRUE(IsLoaded(FAKE_KORA));

    // No such export: the variable ends empty, its old object released, the library bound.
    TProbe probe;
    IVantServer* server = AsItf<IVantServer>(&probe);
    binding.GetServerItf(&server);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(probe.Refs, 0u);
    EXPECT_TRUE(binding.Bound());

    EXPECT_EQ(binding.CanUnloadNow(), S_FALSE);
    binding.End();
    EXPECT_TRUE(binding.Bound()) << "live objects keep the library";
    EXPECT_TRUE(IsLoaded(FAKE_KORA));

    ReleaseItf(one);
    binding.GetClientItf(&two);  // the export releases the object the variable held
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(binding.CanUnloadNow(), S_FALSE);
    ReleaseItf(two);
    EXPECT_EQ(binding.CanUnloadNow(), S_OK);
    binding.End();
    EXPECT_FALSE(binding.Bound());
    EXPECT_FALSE(IsLoaded(FAKE_KORA));
}

TEST(KoraBinding, AMissingLibraryGivesNothing)
{
    TKoraBinding binding("/nonexistent/" KORA_LIBRARY_NAME);
    EXPECT_FALSE(binding.Load());
    TProbe probe;
    IVantClient* client = AsItf<IVantClient>(&probe);
    binding.GetClientItf(&client);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(probe.Refs, 0u);
    IVantServer* server = nullptr;
    binding.GetServerItf(&server);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(binding.CanUnloadNow(), E_UNEXPECTED);
    binding.End();
    EXPECT_FALSE(binding.Bound());
}

// Leaves libKORA.so loaded in this process, as a host that loaded it itself would.
TEST(KoraBinding, ALibraryFoundLoadedIsNeverFreed)
{
    void* own = ::dlopen(REAL_KORA.c_str(), RTLD_NOW);
    ASSERT_NE(own, nullptr) << ::dlerror();
    // The programs' binding looks the library up by its name and finds this module.
    ASSERT_TRUE(LoadKoraDll());
    EXPECT_EQ(KoraDllCanUnloadNow(), S_OK);
    KoraInterfaceEnd();
    ::dlclose(own);
    EXPECT_TRUE(IsLoaded(REAL_KORA)) << "the binding must not free a module it found loaded";
}
