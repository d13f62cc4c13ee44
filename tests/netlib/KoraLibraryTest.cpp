// The frame of libKORA.so as a host sees it: what it exports and the unload answer.
#include "NetSandbox.h"

#include <KORA.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

std::string LibraryPath()
{
    return std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME;
}

}  // namespace

TEST(KoraLibrary, ExportsOnlyItsEntryPoints)
{
    const std::string out = zeltest::CommandOutput({"nm", "-D", "--defined-only", LibraryPath()});
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.insert(name);
    const std::set<std::string> allowed{"DllCanUnloadNow", "KORA_ClientItf", "KORA_ServerItf", "SecurityCtx"};
    ASSERT_FALSE(names.empty()) << out;
    for (const std::string& n : names)
        EXPECT_TRUE(allowed.count(n)) << "unexpected export " << n;
    EXPECT_TRUE(names.count("DllCanUnloadNow"));
    EXPECT_TRUE(names.count("KORA_ClientItf"));
}

TEST(KoraLibrary, NothingCreatedMeansUnloadable)
{
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(lib, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), 0);
    EXPECT_EQ(dlclose(lib), 0);
}
