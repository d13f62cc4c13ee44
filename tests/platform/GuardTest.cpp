/*
 * Guarded runs a callable and returns its result; when the callable throws, Guarded hands a
 * message to the report callable and returns the fallback. GuardedVoid does the same with no
 * result. A thrown std exception reports its what() text, and the int 42 reports "unknown error".
 */
#include "platform/Guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zel;

TEST(Guard, ResultOrFallbackWithTheErrorReported)
{
    std::vector<std::string> reports;
    const auto report = [&](const char* what) { reports.emplace_back(what); };

    EXPECT_EQ(Guarded(report, -1, [] { return 7; }), 7);
    EXPECT_EQ(Guarded(report, -1, []() -> int { throw std::runtime_error("disk gone"); }), -1);
    EXPECT_EQ(Guarded(report, -1, []() -> int { throw 42; }), -1);
    int done = 0;
    GuardedVoid(report, [&] { ++done; });
    GuardedVoid(report, [&] {
        ++done;
        throw std::logic_error("half way");
    });
    EXPECT_EQ(done, 2);
    EXPECT_EQ(reports, (std::vector<std::string>{"disk gone", "unknown error", "half way"}));

    // A report that fails in turn does not carry anything out either.
    const auto failingReport = [](const char*) { throw std::runtime_error("no log"); };
    // Here the report itself throws while bad_alloc is being handled, and Guarded still returns
    // the fallback.
    EXPECT_EQ(Guarded(failingReport, false, []() -> bool { throw std::bad_alloc(); }), false);
}
