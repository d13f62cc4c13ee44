// The frame of libKORA.so as a host sees it: what it exports and the unload answer.
#include "tests/common/NetSandbox.h"

#include "include/KORA.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

std::string LibraryPath()
{
    // The same path that the kit's Kora() loads.
    return std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME;
}

}  // namespace

TEST(KoraLibrary, ExportsOnlyItsEntryPoints)
{
    // nm prints an address, a kind and a name for each defined dynamic symbol, read three tokens
    // at a time below.
    const std::string out = zeltest::CommandOutput({"nm", "-D", "--defined-only", LibraryPath()});
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.insert(name);
    const std::set<std::string> exports{"DllCanUnloadNow", "KORA_ClientItf", "KORA_ServerItf", "SecurityCtx"};
    // A set comparison, so order does not matter but any extra or missing export fails.
    EXPECT_EQ(names, exports) << out;
}

TEST(KoraLibrary, NothingCreatedMeansUnloadable)
{
    // No object is made through this handle, so the unload answer below must be 0.
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(lib, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), 0);
    EXPECT_EQ(dlclose(lib), 0);
}

namespace {
// Set only in the child's environment, so LoadAndUnload skips itself in ordinary runs.
constexpr const char* kChildVar = "ZEL_KORA_LOAD_CHILD";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, which the quiet check relies on.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// Run by the test below as a second process started with "/l PATH": loads and frees KORA.
TEST(KoraLibraryChild, LoadAndUnload)
{
    if (!std::getenv(kChildVar))
        GTEST_SKIP() << "runs only as the child of KoraLibrary.StartAndReleaseLines";
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    ASSERT_EQ(dlclose(lib), 0);
}

TEST(KoraLibrary, StartAndReleaseLines)
{
    const std::string log = ::testing::TempDir() + "kora_frame_log.txt";
    // Removed first so any text found comes from this child.
    std::remove(log.c_str());
    // Reruns this same executable through /proc with the filter set to the child test and "/l"
    // plus the log path as arguments, with output thrown away.
    const std::string cmd = std::string("env ") + kChildVar + "=1 /proc/" + std::to_string(getpid())
                            + "/exe --gtest_filter=KoraLibraryChild.LoadAndUnload /l " + log + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = ReadAll(log);
    // The library ends its lines with CRLF.
    const size_t init = text.find("KORA Object Library Init\r\n");
    const size_t release = text.find("KORA Object Library Release\r\n");
    ASSERT_NE(init, std::string::npos) << text;
    ASSERT_NE(release, std::string::npos) << text;
    EXPECT_LT(init, release);
    // The release line comes before the library's own stop line.
    const size_t stop = text.rfind("stop:");
    ASSERT_NE(stop, std::string::npos) << text;
    EXPECT_LT(release, stop);

    // Without "/l" the library writes nothing anywhere.
    std::remove(log.c_str());
    const std::string quiet = std::string("env ") + kChildVar + "=1 /proc/" + std::to_string(getpid())
                              + "/exe --gtest_filter=KoraLibraryChild.LoadAndUnload >/dev/null 2>&1";
    ASSERT_EQ(std::system(quiet.c_str()), 0);
    EXPECT_TRUE(ReadAll(log).empty());
}
