// The heartbeat engine: start, stop and finish events, the periodic timer's phase, and
// suspension between passes.
#include "netlib/KORA_CCON_Vital.h"

#include "platform/Tick.h"
#include "tests/netlib/NetTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace zel;
using zeltest::WaitUntil;

namespace {

// Counts passes and records the tick of each one. Shutdown runs in the destructor body, before
// FTicks and FLock are destroyed.
class TCountingThread : public TVitalThread {
public:
    explicit TCountingThread(uint32_t interval) : TVitalThread(interval) {}
    ~TCountingThread() override { Shutdown(); }
    int Passes() const { return FPasses.load(); }
    // Returns a copy taken under FLock, so a test can index it while the worker keeps appending.
    std::vector<uint32_t> Ticks() const
    {
        std::lock_guard lock(FLock);
        return FTicks;
    }

protected:
    void DoPass() override
    {
        std::lock_guard lock(FLock);
        FTicks.push_back(GetTickCount());
        ++FPasses;
    }

private:
    // Atomic so Passes can be polled from the test thread without FLock. FLock guards only FTicks
    // and is mutable for the const Ticks.
    std::atomic<int> FPasses{0};
    mutable std::mutex FLock;
    std::vector<uint32_t> FTicks;
};

}  // namespace

TEST(VitalThread, PassesOnlyWhileArmedAndARestartGivesANewPhase)
{
    TCountingThread thread(100);
    thread.Resume();
    SleepMs(250);
    EXPECT_EQ(thread.Passes(), 0);  // idle until started

    thread.StopCycle();  // harmless while disarmed
    // Worked timing: start at 0, restart at about 60, interval 100. If the restart resets the
    // phase, the first pass comes near 160 and passes both checks below with 5 ms of slack. If the
    // first phase were kept, the pass would come near 100 and fail the 155 bound.
    const uint32_t start = GetTickCount();
    thread.StartCycle();
    SleepMs(60);
    const uint32_t restart = GetTickCount();
    thread.StartCycle();  // the first pass comes one full interval after this one
    ASSERT_TRUE(WaitUntil([&] { return thread.Passes() >= 3; }, 2000));
    const std::vector<uint32_t> ticks = thread.Ticks();
    EXPECT_GE(ticks[0] - restart, 95u);
    EXPECT_GE(ticks[0] - start, 155u);

    thread.StopCycle();
    // Lets a pass already under way finish, so the baseline is not counted one short.
    SleepMs(50);
    const int stopped = thread.Passes();
    SleepMs(250);
    EXPECT_EQ(thread.Passes(), stopped);
}

TEST(VitalThread, NoPassWhileSuspendedAndFinishEndsIt)
{
    TCountingThread thread(50);
    thread.Resume();
    thread.StartCycle();
    ASSERT_TRUE(WaitUntil([&] { return thread.Passes() >= 1; }, 2000));
    thread.Suspend();
    SleepMs(60);  // a pass that was running has ended by now
    const int frozen = thread.Passes();
    SleepMs(250);
    EXPECT_EQ(thread.Passes(), frozen);
    thread.Resume();
    ASSERT_TRUE(WaitUntil([&] { return thread.Passes() > frozen; }, 2000));

    thread.Finish();
    ASSERT_TRUE(WaitUntil([&] { return thread.Terminated(); }, 2000));
    const int last = thread.Passes();
    thread.StartCycle();  // nothing after the end
    // With an interval of 50, 150 ms would hold about three passes if StartCycle still armed the
    // ended thread.
    SleepMs(150);
    EXPECT_EQ(thread.Passes(), last);
}

TEST(VitalThread, FinishOnASuspendedHeartbeatSenderEndsIt)
{
    TVitalProof proof(nullptr);
    EXPECT_EQ(proof.Interval(), 300000u);
    proof.Resume();
    proof.Suspend();
    proof.Finish();
    // Termination is awaited for 2000 against an interval of 300000, so Finish has to end the
    // suspended thread without waiting for a pass.
    EXPECT_TRUE(WaitUntil([&] { return proof.Terminated(); }, 2000));
}
