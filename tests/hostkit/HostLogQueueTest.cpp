// The bounded queue of the library's log lines: what is kept, what is left out and counted.
#include "hostkit/HostLogQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zel;

namespace {

std::vector<std::string> PopAll(TLogQueue& queue, uint32_t now)
{
    std::vector<std::string> texts;
    TLogQueue::TLine line;
    while (queue.Pop(line, now))
        texts.push_back(std::to_string(line.Kind) + ":" + line.Text);
    return texts;
}

}  // namespace

TEST(LogQueue, WithoutLimitsEveryLineComesInOrderAndOnlyTheFirstWakes)
{
    TLogQueue queue;
    EXPECT_TRUE(queue.Push(0, "a", 0));
    for (int i = 0; i < 5000; ++i)
        EXPECT_FALSE(queue.Push(2, "t", 0));
    EXPECT_EQ(PopAll(queue, 100000).size(), 5001u);
    EXPECT_EQ(queue.TakeLeftOut(), 0u);
    // Empty again: the next line wakes the reader again.
    EXPECT_TRUE(queue.Push(0, "b", 0));
}

TEST(LogQueue, LinesBeyondTheBoundAreCountedButWarningsAndErrorsAreKept)
{
    TLogQueue queue;
    queue.SetLimits(3, 0);
    queue.Push(0, "a", 0);
    queue.Push(2, "b", 0);
    queue.Push(0, "c", 0);
    queue.Push(2, "d", 0);   // left out
    queue.Push(1, "e1", 0);  // kept beyond the bound
    queue.Push(0, "f", 0);   // left out
    queue.Push(1, "e2", 0);
    EXPECT_EQ(queue.Waiting(), 5u);
    EXPECT_EQ(PopAll(queue, 0), (std::vector<std::string>{"0:a", "2:b", "0:c", "1:e1", "1:e2"}));
    EXPECT_EQ(queue.TakeLeftOut(), 2u);
    EXPECT_EQ(queue.TakeLeftOut(), 0u);
}

TEST(LogQueue, AFloodOfWarningsIsBoundedToo)
{
    // Connection attempts are warnings, and a peer decides how many it makes.
    TLogQueue queue;
    queue.SetLimits(3, 0);
    const size_t cap = 3 * TLogQueue::WarningFactor;
    for (size_t i = 0; i < cap + 5; ++i)
        queue.Push(1, "connect", 0);
    EXPECT_EQ(queue.Waiting(), cap);
    EXPECT_EQ(queue.TakeLeftOut(), 5u);
    // Taking one makes room for one more.
    TLogQueue::TLine line;
    ASSERT_TRUE(queue.Pop(line, 0));
    queue.Push(1, "again", 0);
    queue.Push(1, "beyond", 0);
    EXPECT_EQ(queue.Waiting(), cap);
    EXPECT_EQ(queue.TakeLeftOut(), 1u);
}

TEST(LogQueue, LinesThatWaitedTooLongAreLeftOutWhenTheirTurnComes)
{
    TLogQueue queue;
    queue.SetLimits(0, 1000);
    // Queued just before the tick count wraps.
    const uint32_t t0 = 0xFFFFFF00u;
    queue.Push(0, "old", t0);
    queue.Push(1, "old error", t0);
    queue.Push(2, "edge", t0 + 500);
    queue.Push(0, "new", t0 + 1200);
    EXPECT_EQ(PopAll(queue, t0 + 1500), (std::vector<std::string>{"1:old error", "2:edge", "0:new"}));
    EXPECT_EQ(queue.TakeLeftOut(), 1u);
}
