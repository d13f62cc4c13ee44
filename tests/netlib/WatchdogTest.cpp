// The watchdog drops silent peers at their third late pass; peers that keep their heartbeat
// stay. The intervals are set directly on the watchdog, except in the slow test.
#include "tests/netlib/ServerFixture.h"

#include "platform/Tick.h"

#include <atomic>
#include <thread>

using namespace zel;
using namespace zeltest;

using NetWatchdog = ServerFixture;

TEST_F(NetWatchdog, DropsSilentPeersAtTheThirdLatePassAndKeepsTheLivingOne)
{
    Start();
    Raw->SetWatchdogInterval(200);  // armed with it by the next connect
    const uint32_t armed = GetTickCount();
    auto first = Greeted();
    auto second = Greeted();  // next to the first in the list
    auto living = Greeted();

    std::atomic<bool> stop{false};
    std::thread beat([&] {
        while (!stop.load()) {
            living->Send("20000004\r\n");
            living->Read(8, 1000);
            SleepMs(50);
        }
    });

    EXPECT_EQ(first->Read(10, 3000), "02000008\r\n");
    const uint32_t droppedAfter = GetTickCount() - armed;
    EXPECT_EQ(second->Read(10, 500), "02000008\r\n");  // counted and dropped in the same pass
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_TRUE(second->WaitClosed());
    // Passes at 200, 400 and 600 ms: the third one drops.
    EXPECT_GE(droppedAfter, 550u);
    EXPECT_LT(droppedAfter, 1500u);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Disconnecting non reacting peer " + PeerText(first->LocalPort())));
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Disconnecting non reacting peer " + PeerText(second->LocalPort())));
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_TRACE, "Vitality check"));

    SleepMs(700);  // more passes: the living peer stays
    stop = true;
    beat.join();
    EXPECT_EQ(Server->GetClientCount(), 1);
    EXPECT_EQ(Entry(living->LocalPort()).Missed, 0);
}

TEST_F(NetWatchdog, NoPassRunsWhileTheWatchdogIsSuspended)
{
    Start();
    Raw->SetWatchdogInterval(100);
    Server->SuspendWorker();
    auto silent = Greeted();
    EXPECT_TRUE(silent->Silent(800));
    EXPECT_EQ(Entry(silent->LocalPort()).Missed, 0);
    EXPECT_FALSE(Sink->HasLog(KORA_LOG_TRACE, "Vitality check"));
}

using NetRemoteWatchdog = RemoteServerFixture;

#ifdef __SANITIZE_THREAD__
constexpr uint32_t VISIT_MS = 400;  // a connect and its greeting take longer under the race detector
#else
constexpr uint32_t VISIT_MS = 200;
#endif

// A server that sees a connect now and then must still drop its silent peers: a connect
// leaves the watchdog's period alone, and the new peer starts with no missed check.
TEST_F(NetRemoteWatchdog, KeepsItsPeriodWhilePeersKeepConnecting)
{
    Start();
    Raw->SetWatchdogInterval(300);  // armed with it by the first entry
    auto silent = Greeted();
    const uint32_t armed = GetTickCount();

    std::atomic<bool> stop{false};
    std::atomic<int> visitors{0};
    std::thread churn([&] {
        while (!stop.load()) {
            auto visitor = Connected();
            if (visitor && visitor->Read(AcceptedGreeting().size()) == AcceptedGreeting())
                ++visitors;
            SleepMs(100);
        }
    });
    EXPECT_EQ(silent->Read(10, 5000), "02000008\r\n");
    const uint32_t droppedAfter = GetTickCount() - armed;
    stop = true;
    churn.join();
    // Passes every 300 ms: the silent peer is late from the first or second on and dropped
    // at its third late pass, while a visitor came at least every 100 ms.
    EXPECT_GE(droppedAfter, 850u);
    EXPECT_LT(droppedAfter, 2500u);
    EXPECT_GE(visitors.load(), droppedAfter / VISIT_MS);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Disconnecting non reacting peer " + PeerText(silent->LocalPort())));
}

using SlowWatchdog = ServerFixture;

TEST_F(SlowWatchdog, DropsASilentPeerAtTheMinimumCycle)
{
    Server->SetLifepingCycle(1000);  // raised to 10000: the watchdog checks every 13 s
    Start();
    auto silent = LoggedIn("quiet");  // logged in, so only the watchdog drops it
    const uint32_t armed = GetTickCount();
    EXPECT_EQ(silent->Read(10, 60000), "02000008\r\n");
    const uint32_t after = GetTickCount() - armed;
    EXPECT_GE(after, 38000u);
    EXPECT_LT(after, 45000u);
    EXPECT_TRUE(silent->WaitClosed());
}
