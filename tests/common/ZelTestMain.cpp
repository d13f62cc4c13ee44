// The main of every test program: leave the machine's network first, then run the tests.
#include "tests/common/NetSandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

// Leaks inside system libraries that the tests cannot free, for LeakSanitizer builds of
// the test programs themselves; child programs get the same list through LSAN_OPTIONS.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

#ifdef __SANITIZE_THREAD__
namespace {

// The race detector writes what it finds in the programs that a test starts (the system's
// programs, the library's host, helper children) into a folder of this test program's own,
// since most tests never look at a child's error output or end code; a report there fails
// the test program as one of its own would.
std::string gChildReports;

void CollectChildReports()
{
    char folder[] = "/tmp/zel-races-XXXXXX";
    if (!::mkdtemp(folder))
        return;
    gChildReports = folder;
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string own = std::string(options ? options : "") + " log_path=" + gChildReports + "/report";
    setenv("TSAN_OPTIONS", own.c_str(), 1);
}

// Shows the children's reports; true when there was one.
bool ShowChildReports()
{
    if (gChildReports.empty())
        return false;
    bool found = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(gChildReports, error)) {
        std::cerr << "Race detector, in a program started by the tests (" << entry.path().filename().string() << "):\n"
                  << std::ifstream(entry.path()).rdbuf() << std::endl;
        found = true;
    }
    std::filesystem::remove_all(gChildReports, error);
    return found;
}

}  // namespace
#endif

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    // Listing the tests (done by the build) starts nothing, so it needs no sandbox.
    if (!listing && !zeltest::EnterPrivateNetwork()) {
        std::fprintf(stderr, "cannot enter a private network namespace (run the tests as root); stopping\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LSAN_OPTIONS", "suppressions=" ZEL_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef __SANITIZE_THREAD__
    if (!listing)
        CollectChildReports();
    const int result = RUN_ALL_TESTS();
    return ShowChildReports() ? 1 : result;
#else
    return RUN_ALL_TESTS();
#endif
}
