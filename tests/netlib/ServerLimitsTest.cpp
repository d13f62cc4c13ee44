// The server in a host program of its own, pushed to its limits from the other namespace:
// no descriptor left, and a churn of connects and closes beside many peers.
#include "tests/netlib/KoraClientKit.h"

#include "platform/Thread.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zeltest;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kManyPeers = 500;  // threads and their stacks are expensive under the sanitizers
#else
constexpr int kManyPeers = 8000;
#endif

const std::string kRefusal = "Welcome to the ZEL\r\n01000008\r\n02000008\r\n";

int CountLines(const THostProcess& host, const std::string& prefix)
{
    int count = 0;
    for (const std::string& line : host.Lines())
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// The number of clients the host's server lists.
int ClientCount(THostProcess& host)
{
    const size_t from = host.LineCount();
    host.Send("count");
    const int line = host.WaitPrefix("COUNT ", 3000, from);
    return line < 0 ? -1 : std::stoi(host.Line(line).substr(6));
}

std::unique_ptr<TRawPeer> LoggedInPeer(const std::string& user)
{
    auto peer = std::make_unique<TRawPeer>();
    if (!peer->Connect(kPeerIP, kKoraPort) || peer->Read(AcceptedGreeting().size()) != AcceptedGreeting())
        return nullptr;
    auto login = [](const std::string& line, const std::string& text) {
        return line + "\r\n" + std::string(1, static_cast<char>(text.size() + 1)) + text + std::string(1, '\0');
    };
    peer->Send(login("01000004", user) + login("02000004", "1.0") + login("03000004", ""));
    return peer->Read(24) == "010000040200000403000004" ? std::move(peer) : nullptr;
}

int Ping(TRawPeer& peer)
{
    const uint32_t start = zel::GetTickCount();
    peer.Send("00000000\r\n");
    if (peer.Read(9, 15000) != std::string("00000000\0", 9))
        return -1;
    return static_cast<int>(zel::GetTickCount() - start);
}

}  // namespace

// With no descriptor left the server refuses each new peer at once with the refusal lines,
// says so once in its log, does not spin, and serves new peers again as soon as
// descriptors come free.
TEST(NetServerLimits, AtTheDescriptorLimitPeersAreRefusedOnceLoggedAndServedAgainLater)
{
    auto host = StartServerHost();
    const int held = OpenFdCount(host->Pid());
    host->Send("fdlimit " + std::to_string(held + 5));
    ASSERT_GE(host->WaitPrefix("FDLIMIT ", 3000), 0);

    std::vector<std::unique_ptr<TRawPeer>> accepted;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<TRawPeer>();
        ASSERT_TRUE(peer->Connect(kPeerIP, kKoraPort));
        const std::string greeting = peer->Read(AcceptedGreeting().size());
        if (greeting == AcceptedGreeting()) {
            accepted.push_back(std::move(peer));
            continue;
        }
        EXPECT_EQ(greeting + peer->Read(kRefusal.size() - greeting.size()), kRefusal);
        EXPECT_TRUE(peer->WaitClosed());
        ++refused;
    }
    EXPECT_GE(accepted.size(), 1u);
    EXPECT_GE(refused, 10);

    const int64_t cpu = ProcessCpuMs(host->Pid());
    zel::SleepMs(1000);
    EXPECT_LT(ProcessCpuMs(host->Pid()) - cpu, 200);  // generous: an idle server uses nearly nothing
    EXPECT_EQ(CountLines(*host, "LOG 0 Server at its limit, new peers are refused: Too many open files"), 1);

    accepted.clear();
    std::unique_ptr<TRawPeer> again;
    EXPECT_TRUE(WaitUntil(
        [&] {
            again = std::make_unique<TRawPeer>();
            return again->Connect(kPeerIP, kKoraPort) && again->Read(AcceptedGreeting().size()) == AcceptedGreeting();
        },
        5000));
}

// Hundreds of connects and closes per second beside thousands of peers: each costs the
// server the same small work, so the churn drains as it comes, the real clients stay
// served, and descriptors and the client count end where they were.
TEST(NetServerLimits, ChurnBesideManyPeersDrainsAndLeavesTheRealClientsServed)
{
    // A long cycle: the watchdog leaves the peers alone however long the set-up takes.
    auto host = StartServerHost({"--summary", "--cycle", "600000"});
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 0; i < kManyPeers; ++i) {
        peers.push_back(LoggedInPeer("idle" + std::to_string(i)));
        ASSERT_TRUE(peers.back()) << i;
    }
    auto real = LoggedInPeer("real");
    ASSERT_TRUE(real);
    ASSERT_TRUE(WaitUntil([&] { return ClientCount(*host) == kManyPeers + 1; }, 10000));
    zel::SleepMs(200);
    const int fds = OpenFdCount(host->Pid());

    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        // 400 connects and closes per second for five seconds.
        const uint32_t start = zel::GetTickCount();
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            TRawPeer visitor;
            if (visitor.Connect(kPeerIP, kKoraPort))
                ++churned;
            if (i % 2)
                visitor.Abort();
            const uint32_t due = static_cast<uint32_t>(i + 1) * 5 / 2;
            const uint32_t now = zel::TicksSince(start);
            if (now < due)
                zel::SleepMs(due - now);
        }
    });
    int slowest = 0;
    for (int i = 0; i < 50 && slowest >= 0; ++i) {
        const int ping = Ping(*real);
        slowest = ping < 0 ? -1 : std::max(slowest, ping);
        zel::SleepMs(100);
    }
    stop = true;
    churn.join();
    std::cout << churned.load() << " churned; slowest ping meanwhile " << slowest << " ms\n";
    EXPECT_GE(churned.load(), 1900);
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 1000);  // generous

    EXPECT_TRUE(WaitUntil([&] { return ClientCount(*host) == kManyPeers + 1; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(host->Pid()) <= fds; }, 10000))
        << OpenFdCount(host->Pid()) << " vs " << fds;
    EXPECT_GE(Ping(*real), 0);
}
