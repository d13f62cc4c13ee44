// The server in a host program of its own, pushed to its limits from the other namespace:
// no descriptor or no thread left, and a churn of connects and closes beside many peers.
#include "bench/WireLoad.h"
#include "tests/common/CommandWire.h"
#include "tests/common/RawPeer.h"
#include "tests/common/TaskLimit.h"
#include "tests/netlib/KoraClientKit.h"

#include "platform/Thread.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zeltest;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int MANY_PEERS = 500;  // threads and their stacks are expensive under the sanitizers
#else
constexpr int MANY_PEERS = 8000;
#endif
// Each connect costs the server a thread, which the race detector starts many times slower.
#ifdef __SANITIZE_THREAD__
constexpr int CHURN_PER_SECOND = 50;
#else
constexpr int CHURN_PER_SECOND = 400;
#endif

// The sanitizers' own checks open a pipe; in a server with no descriptor left they fail and
// end it, so the tests that take every descriptor away run in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers' checks need a free descriptor"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

const std::string REFUSAL = "Welcome to the ZEL\r\n01000008\r\n02000008\r\n";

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

// Lowers the host's descriptor limit to what it holds now and room more.
bool LimitDescriptors(THostProcess& host, int room)
{
    const int held = SettledFdCount(host.Pid());
    host.Send("fdlimit " + std::to_string(held + room));
    return host.WaitPrefix("FDLIMIT ", 3000) >= 0;
}

// The limit a server is held to: its descriptors, or its tasks (threads), as a service
// manager or a container limits them.
enum class ELimit { Descriptors, Tasks };

const char* LimitName(ELimit limit)
{
    return limit == ELimit::Tasks ? "tasks" : "descriptors";
}

void PrintTo(ELimit limit, std::ostream* out)
{
    *out << LimitName(limit);
}

// Holds the host to the limit with room more than it uses now; tasks in the group given.
bool HoldToLimit(ELimit limit, THostProcess& host, int room, TTaskLimit& group)
{
    if (limit == ELimit::Descriptors)
        return LimitDescriptors(host, room);
    return group.Limit(host.Pid(), ThreadCount(host.Pid()) + room);
}

// Sends user, version and application id on a greeted peer; true when all three are echoed.
bool LogIn(TRawPeer& peer, const std::string& user)
{
    auto login = [](const std::string& line, const std::string& text) {
        return line + "\r\n" + std::string(1, static_cast<char>(text.size() + 1)) + text + std::string(1, '\0');
    };
    peer.Send(login("01000004", user) + login("02000004", "1.0") + login("03000004", ""));
    return peer.Read(24) == "010000040200000403000004";
}

std::unique_ptr<TRawPeer> LoggedInPeer(const std::string& user)
{
    auto peer = std::make_unique<TRawPeer>();
    if (!peer->Connect(PEER_IP, KORA_PORT) || peer->Read(AcceptedGreeting().size()) != AcceptedGreeting())
        return nullptr;
    return LogIn(*peer, user) ? std::move(peer) : nullptr;
}

int Ping(TRawPeer& peer)
{
    const uint32_t start = zel::GetTickCount();
    peer.Send("00000000\r\n");
    if (peer.Read(9, 15000) != std::string("00000000\0", 9))
        return -1;
    return static_cast<int>(zel::GetTickCount() - start);
}

// A counter of the system's TCP statistics (TcpExt) in a process's network namespace.
long TcpExtCounter(int pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string key, value;
        while (n >> key && v >> value) {
            if (key == name)
                return std::stol(value);
        }
    }
    return -1;
}

// A connect that does not wait for its handshake; the socket, or -1.
int ConnectWithoutWaiting(const std::string& ip, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

#ifdef __SANITIZE_THREAD__
// The first n bytes that a connected socket receives within the time, or what came.
std::string Receive(int fd, size_t n, int timeoutMs)
{
    std::string received;
    const uint32_t start = zel::GetTickCount();
    while (received.size() < n) {
        pollfd readable{fd, POLLIN, 0};
        const int left = timeoutMs - static_cast<int>(zel::TicksSince(start));
        if (left <= 0 || ::poll(&readable, 1, left) <= 0)
            break;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - received.size()));
        if (got <= 0)
            break;
        received.append(buffer, static_cast<size_t>(got));
    }
    return received;
}
#endif

}  // namespace

// Thousands of connects that arrive while the listener cannot take them (here: the server
// process is stopped) all wait in the system's queue, none is turned away, and each is
// served once the server runs again.
TEST(NetServerLimits, ABurstOfConnectsBeyondTheSystemsDefaultQueueWaitsWhole)
{
    constexpr int BURST = 5000;  // more than the system's default queue of 4096
    // The system caps every listener's queue at this namespace's limit.
    Network().Peer->Run([] { std::ofstream("/proc/sys/net/core/somaxconn") << "65535"; });
    auto host = StartServerHost({"--summary", "--cycle", "600000"});
    const long overflows = TcpExtCounter(host->Pid(), "ListenOverflows");
    ASSERT_GE(overflows, 0);

    ASSERT_EQ(::kill(host->Pid(), SIGSTOP), 0);
    std::vector<int> sockets;
    for (int i = 0; i < BURST; ++i) {
        const int fd = ConnectWithoutWaiting(PEER_IP, KORA_PORT);
        EXPECT_GE(fd, 0) << i;
        if (fd < 0)
            break;
        sockets.push_back(fd);
    }
    zel::SleepMs(500);  // the handshakes are done by the system alone
    const long overflowed = TcpExtCounter(host->Pid(), "ListenOverflows") - overflows;
    ASSERT_EQ(::kill(host->Pid(), SIGCONT), 0);
    EXPECT_EQ(overflowed, 0);
#ifdef __SANITIZE_THREAD__
    // The race detector cannot hold thousands of peer threads at once: each waiting peer is
    // greeted and leaves in turn.
    int greeted = 0;
    for (const int fd : sockets) {
        greeted += Receive(fd, AcceptedGreeting().size(), 60000) == AcceptedGreeting();
        ::close(fd);
    }
    EXPECT_EQ(greeted, BURST);
#else
    EXPECT_TRUE(WaitUntil([&] { return ClientCount(*host) == BURST; }, 60000)) << ClientCount(*host);
    for (const int fd : sockets)
        ::close(fd);
#endif
    EXPECT_TRUE(WaitUntil([&] { return ClientCount(*host) == 0; }, 60000));
}

// With no descriptor or no thread left and every peer logged in, the server refuses each
// new peer at once with the refusal lines, says so once in its log, does not spin, and serves
// new peers again as soon as descriptors or threads come free.
class NetServerAtLimit : public ::testing::TestWithParam<ELimit> {};

TEST_P(NetServerAtLimit, PeersAreRefusedOnceLoggedAndServedAgainLater)
{
    if (GetParam() == ELimit::Descriptors)
        SKIP_UNDER_SANITIZERS();
    auto host = StartServerHost();
    TTaskLimit group;
    if (GetParam() == ELimit::Tasks && !group.Ready())
        GTEST_SKIP() << group.Why();
    ASSERT_TRUE(HoldToLimit(GetParam(), *host, 5, group));

    std::vector<std::unique_ptr<TRawPeer>> accepted;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        auto peer = std::make_unique<TRawPeer>();
        ASSERT_TRUE(peer->Connect(PEER_IP, KORA_PORT));
        const std::string greeting = peer->Read(AcceptedGreeting().size());
        if (greeting == AcceptedGreeting()) {
            // Logged in, so that no peer waits whose place a new one could take.
            ASSERT_TRUE(LogIn(*peer, "user" + std::to_string(i)));
            accepted.push_back(std::move(peer));
            continue;
        }
        EXPECT_EQ(greeting + peer->Read(REFUSAL.size() - greeting.size()), REFUSAL);
        EXPECT_TRUE(peer->WaitClosed());
        ++refused;
    }
    EXPECT_GE(accepted.size(), 1u);
    EXPECT_GE(refused, 10);

    const int64_t cpu = ProcessCpuMs(host->Pid());
    zel::SleepMs(1000);
    EXPECT_LT(ProcessCpuMs(host->Pid()) - cpu, 200);  // generous: an idle server uses nearly nothing
    const std::string reason = GetParam() == ELimit::Tasks ? "No thread for a new peer" : "Too many open files";
    EXPECT_EQ(CountLines(*host, "LOG 0 Server at its limit, new peers are refused: " + reason), 1);

    accepted.clear();
    std::unique_ptr<TRawPeer> again;
    EXPECT_TRUE(WaitUntil(
        [&] {
            again = std::make_unique<TRawPeer>();
            return again->Connect(PEER_IP, KORA_PORT) && again->Read(AcceptedGreeting().size()) == AcceptedGreeting();
        },
        5000));
}

INSTANTIATE_TEST_SUITE_P(Limits, NetServerAtLimit, ::testing::Values(ELimit::Descriptors, ELimit::Tasks),
                         [](const auto& info) { return std::string(LimitName(info.param)); });

// A flood of connections that greet and then say nothing fills every descriptor: each new
// peer is still served, the peer that has waited longest for its login gets the drop line and
// makes room, and a peer that has logged in is never the one that goes.
TEST(NetServerLimits, AtTheDescriptorLimitThePeerLongestWithoutLoginMakesRoom)
{
    SKIP_UNDER_SANITIZERS();
    auto host = StartServerHost();
    auto real = LoggedInPeer("real");
    ASSERT_TRUE(real);
    ASSERT_TRUE(LimitDescriptors(*host, 5));

    std::vector<std::unique_ptr<TRawPeer>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<TRawPeer>());
        ASSERT_TRUE(silent.back()->Connect(PEER_IP, KORA_PORT));
        ASSERT_EQ(silent.back()->Read(AcceptedGreeting().size()), AcceptedGreeting()) << i;
    }
    // The oldest silent peers went, oldest first, each told with the drop line; the newest
    // are still there.
    EXPECT_EQ(silent.front()->Read(10), "02000008\r\n");
    // At least six had to make room; on a busy machine their threads may take a while to
    // close them. Whether a seventh went is seen at a glance.
    constexpr size_t MUST_GO = 6;
    std::vector<bool> closed;
    for (auto& peer : silent)
        closed.push_back(peer->WaitClosed(closed.size() < MUST_GO ? 10000 : 300));
    const auto gone = std::count(closed.begin(), closed.end(), true);
    EXPECT_GE(gone, static_cast<long>(MUST_GO));
    EXPECT_FALSE(closed.back());
    EXPECT_TRUE(std::is_partitioned(closed.begin(), closed.end(), [](bool c) { return c; }));

    // A newcomer logs in; the logged-in peer was never ended.
    auto newcomer = std::make_unique<TRawPeer>();
    ASSERT_TRUE(newcomer->Connect(PEER_IP, KORA_PORT));
    ASSERT_EQ(newcomer->Read(AcceptedGreeting().size()), AcceptedGreeting());
    EXPECT_TRUE(LogIn(*newcomer, "newcomer"));
    EXPECT_GE(Ping(*newcomer), 0);
    EXPECT_GE(Ping(*real), 0);
}

// At the descriptor limit a peer that has begun to speak (here a ping, no login yet) is not
// the one that makes room while a silent peer past its grace is there, even when it is the
// oldest. (While every silent peer is in its grace, it may go: having spoken buys no wait.)
TEST(NetServerLimits, AtTheDescriptorLimitAPeerThatHasSpokenOutlastsSilentOnes)
{
    SKIP_UNDER_SANITIZERS();
    auto host = StartServerHost();
    ASSERT_TRUE(LimitDescriptors(*host, 5));

    TRawPeer speaker;
    ASSERT_TRUE(speaker.Connect(PEER_IP, KORA_PORT));
    ASSERT_EQ(speaker.Read(AcceptedGreeting().size()), AcceptedGreeting());
    ASSERT_GE(Ping(speaker), 0);
    std::vector<std::unique_ptr<TRawPeer>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<TRawPeer>());
        ASSERT_TRUE(silent.back()->Connect(PEER_IP, KORA_PORT));
        ASSERT_EQ(silent.back()->Read(AcceptedGreeting().size()), AcceptedGreeting()) << i;
        zel::SleepMs(200);  // past its grace before the next one needs room
    }
    EXPECT_TRUE(silent.front()->WaitClosed());
    EXPECT_GE(Ping(speaker), 0);
}

// A flood of connections, more than the server has room for at its limit, each connecting
// again as soon as the server drops it, and each saying nothing, an empty line, or a login
// command without its text after its greeting: the server goes on taking new peers, so
// client objects log in with one ConnectTo each within the library's own time-outs, and the
// clients that are logged in keep their sessions.
struct TFloodCase {
    ELimit Limit;
    zelbench::EIdleKind Kind;
};

void PrintTo(const TFloodCase& flooding, std::ostream* out)
{
    *out << LimitName(flooding.Limit) << ", " << zelbench::IdleKindName(flooding.Kind);
}

class NetServerFlood : public ::testing::TestWithParam<TFloodCase> {};

TEST_P(NetServerFlood, ClientObjectsStillLogInAtTheLimit)
{
    const TFloodCase flooding = GetParam();
    if (flooding.Limit == ELimit::Descriptors)
        SKIP_UNDER_SANITIZERS();
    // The room is small, so that the flood turns over fast; the flood waits in the system's
    // queue ahead of each client, more of it than the room, as at a real limit.
    constexpr int ROOM = 30;
    constexpr int TRIES = 10;
    constexpr size_t KEPT = 3;  // the first clients that log in stay; the others leave again
    auto host = StartServerHost({"--summary", "--cycle", "600000"});
    std::vector<std::unique_ptr<TRawPeer>> steady;
    for (int i = 0; i < 3; ++i) {
        steady.push_back(LoggedInPeer("steady" + std::to_string(i)));
        ASSERT_TRUE(steady.back());
    }
    const long threads = ThreadCount(host->Pid());
    const int fds = SettledFdCount(host->Pid());
    TTaskLimit group;
    if (flooding.Limit == ELimit::Tasks && !group.Ready())
        GTEST_SKIP() << group.Why();
    ASSERT_TRUE(HoldToLimit(flooding.Limit, *host, ROOM, group));

    zelbench::TWireLoadOptions options;
    options.ServerIP = PEER_IP;
    options.ServerPort = KORA_PORT;
    options.Threads = 1;
    options.Idle = 4 * ROOM;
    options.IdleRetryMs = 0;
    options.IdleKind = flooding.Kind;
    zelbench::TWireLoad flood(options);
    std::string error;
    ASSERT_TRUE(flood.Start(error)) << error;
    flood.SetIdle(true);
    ASSERT_GE(host->WaitPrefix("LOG 0 Server at its limit", 30000), 0);
    const int64_t greetedBefore = flood.Stats().IdleGreeted;
    std::vector<zel::ComPtr<IVantClient>> kept;
    int loggedIn = 0;
    for (int i = 0; i < TRIES; ++i) {
        zel::ComPtr<IVantClient> client = NewClient();
        ASSERT_TRUE(client);
        const int32_t result = client->ConnectTo(u"192.168.77.2", KORA_PORT);
        if (result != 0) {
            std::cout << "try " << i << " failed: 0x" << std::hex << result << std::dec << "\n";
            continue;
        }
        ++loggedIn;
        if (kept.size() < KEPT)
            kept.push_back(client);
        else
            client->Disconnect();
    }
    const int64_t greeted = flood.Stats().IdleGreeted - greetedBefore;
    EXPECT_GE(loggedIn, TRIES * 9 / 10);
    // The flood was served all along, not only at its start: while the clients logged in, it
    // filled the server's room more than once.
    EXPECT_GT(greeted, 2 * ROOM);
    for (auto& client : kept)
        EXPECT_TRUE(client->IsConnected());
    for (auto& peer : steady)
        EXPECT_GE(Ping(*peer), 0);
    flood.Stop();
    for (auto& client : kept)
        client->Disconnect();
    // The server ends where it began: every thread and descriptor the flood took came back.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount(host->Pid()) <= threads; }, 10000))
        << ThreadCount(host->Pid()) << " threads, " << threads << " before";
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(host->Pid()) <= fds; }, 10000))
        << OpenFdCount(host->Pid()) << " descriptors, " << fds << " before";
    for (auto& peer : steady)
        EXPECT_GE(Ping(*peer), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NetServerFlood,
    ::testing::Values(TFloodCase{ELimit::Descriptors, zelbench::EIdleKind::Silent},
                      TFloodCase{ELimit::Descriptors, zelbench::EIdleKind::EmptyLine},
                      TFloodCase{ELimit::Descriptors, zelbench::EIdleKind::LoginCode},
                      TFloodCase{ELimit::Tasks, zelbench::EIdleKind::Silent},
                      TFloodCase{ELimit::Tasks, zelbench::EIdleKind::EmptyLine},
                      TFloodCase{ELimit::Tasks, zelbench::EIdleKind::LoginCode}),
    [](const auto& info) {
        return std::string(LimitName(info.param.Limit)) + "_" + zelbench::IdleKindName(info.param.Kind);
    });

// CHURN_PER_SECOND connects and closes for the given time beside thousands of peers: each
// costs the server the same small work, so the churn drains as it comes, the real clients
// stay served, and descriptors and the client count end where they were.
static void ChurnBesideManyPeers(int seconds)
{
    // A long cycle: the watchdog leaves the peers alone however long the set-up takes.
    auto host = StartServerHost({"--summary", "--cycle", "600000"});
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 0; i < MANY_PEERS; ++i) {
        peers.push_back(LoggedInPeer("idle" + std::to_string(i)));
        ASSERT_TRUE(peers.back()) << i;
    }
    auto real = LoggedInPeer("real");
    ASSERT_TRUE(real);
    ASSERT_TRUE(WaitUntil([&] { return ClientCount(*host) == MANY_PEERS + 1; }, 10000));
    zel::SleepMs(200);
    const int fds = OpenFdCount(host->Pid());

    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        const uint32_t start = zel::GetTickCount();
        for (int i = 0; i < CHURN_PER_SECOND * seconds && !stop.load(); ++i) {
            TRawPeer visitor;
            if (visitor.Connect(PEER_IP, KORA_PORT))
                ++churned;
            if (i % 2)
                visitor.Abort();
            const uint32_t due = static_cast<uint32_t>(i + 1) * 1000 / CHURN_PER_SECOND;
            const uint32_t now = zel::TicksSince(start);
            if (now < due)
                zel::SleepMs(due - now);
        }
    });
    int slowest = 0;
    for (int i = 0; i < 10 * seconds && slowest >= 0; ++i) {
        const int ping = Ping(*real);
        slowest = ping < 0 ? -1 : std::max(slowest, ping);
        zel::SleepMs(100);
    }
    stop = true;
    churn.join();
    std::cout << churned.load() << " churned; slowest ping meanwhile " << slowest << " ms\n";
    EXPECT_GE(churned.load(), CHURN_PER_SECOND * 95 / 100 * seconds);
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 1000);  // generous

    EXPECT_TRUE(WaitUntil([&] { return ClientCount(*host) == MANY_PEERS + 1; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount(host->Pid()) <= fds; }, 10000))
        << OpenFdCount(host->Pid()) << " vs " << fds;
    EXPECT_GE(Ping(*real), 0);
}

TEST(NetServerLimits, ChurnBesideManyPeersDrainsAndLeavesTheRealClientsServed)
{
    ChurnBesideManyPeers(5);
}

TEST(SlowServerLimits, AMinuteOfChurnLeavesTheRealClientsServed)
{
    ChurnBesideManyPeers(60);
}
