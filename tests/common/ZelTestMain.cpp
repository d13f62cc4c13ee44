// The main of every test program: leave the machine's network first, then run the tests.
#include "tests/common/NetSandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Leaks inside system libraries that the tests cannot free, for LeakSanitizer builds of
// the test programs themselves; child programs get the same list through LSAN_OPTIONS.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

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
    return RUN_ALL_TESTS();
}
