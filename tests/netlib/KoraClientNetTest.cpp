// The client object against a server object in another program: discovery, the typed
// connect, the login the server lists, the heartbeat at the server's cycle, disconnecting.
#include "tests/netlib/KoraClientKit.h"

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

class NetKoraClient : public KoraClientFixture {
protected:
    // The server's client list as the host program reported it last.
    static std::string LastList(const THostProcess& host)
    {
        const std::vector<std::string> lines = host.Lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->rfind("LIST ", 0) == 0)
                return *it;
        }
        return std::string();
    }

    // Waits for a list of one client from the test's address with the login user.
    static bool WaitListed(const THostProcess& host, uint32_t timeoutMs = 5000)
    {
        const std::string entry = std::string(LOCAL_IP) + ":";
        const std::string user = "  " + LoginUser() + "@";
        return host.WaitLine(
                   [&](const std::string& line) {
                       return line.rfind("LIST 1 1 " + entry, 0) == 0 && line.find(user) != std::string::npos;
                   },
                   timeoutMs)
               >= 0;
    }

    static bool WaitEmptyList(const THostProcess& host, size_t from, uint32_t timeoutMs = 5000)
    {
        return host.WaitLine([](const std::string& line) { return line == "LIST 0 0 "; }, timeoutMs, from) >= 0;
    }
};

}  // namespace

TEST_F(NetKoraClient, ConnectsByDiscoveryLogsInAndDisconnects)
{
    auto server = StartServerHost();
    EXPECT_EQ(Client->Connect(), 0);
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), PEER_IP);
    EXPECT_EQ(Client->GetServerPort(), KORA_PORT);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, std::string("Server found at >") + PEER_IP + ":32095<"));
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "Proof cycle 10 retreived"));
    EXPECT_TRUE(WaitListed(*server)) << LastList(*server);

    EXPECT_TRUE(Client->IsConnected());
    int64_t version = 0;
    EXPECT_EQ(Client->GetRemoteProtocolVersion(&version), 0);
    EXPECT_EQ(version, 100000002);
    // Connected already: the answer is 0 at once and nothing is logged.
    const size_t logs = Sink->Logs().size();
    EXPECT_EQ(Client->Connect(), 0);
    EXPECT_EQ(Sink->Logs().size(), logs);

    const size_t mark = server->LineCount();
    EXPECT_TRUE(Client->Disconnect());
    EXPECT_FALSE(Client->IsConnected());
    EXPECT_TRUE(WaitEmptyList(*server, mark)) << LastList(*server);
}

// Networks that are not their address class's, and a server that listens on an address that
// is not its machine's first: the client searches on its interface's own broadcast address
// and connects to the address the server listens on. Addresses added without a broadcast
// address (as network scripts often add them) search on the network's all-ones address, and
// a server beside such a client answers it.
TEST_F(NetKoraClient, FindsAndLogsInOnNetworksOfEveryLayout)
{
    const TBroadcastSetting noBrd = TBroadcastSetting::None;
    struct TLayout {
        const char* Name;
        std::vector<std::string> Local;
        std::vector<std::string> Peer;
        std::string Listen;
        TBroadcastSetting Broadcast = TBroadcastSetting::AllOnes;
        bool ServerBesideClient = false;
    };
    const TLayout layouts[] = {
        {"a /25", {"192.168.78.1/25"}, {"192.168.78.2/25"}, "192.168.78.2"},
        {"a /16", {"10.77.0.1/16"}, {"10.77.0.2/16"}, "10.77.0.2"},
        {"the second address", {"192.168.79.1/24"}, {"192.168.79.2/24", "192.168.79.3/24"}, "192.168.79.3"},
        {"10.x/24 without brd", {"10.63.4.2/24"}, {"10.63.4.1/24"}, "10.63.4.1", noBrd},
        {"192.168.x/24 without brd", {"192.168.80.2/24"}, {"192.168.80.1/24"}, "192.168.80.1", noBrd},
        {"a /27 without brd", {"172.20.1.70/27"}, {"172.20.1.65/27"}, "172.20.1.65", noBrd},
        {"the server beside the client, without brd", {"10.63.6.2/24"}, {"10.63.6.1/24"}, "10.63.6.2", noBrd, true},
    };
    for (const TLayout& layout : layouts) {
        SCOPED_TRACE(layout.Name);
        TNetPair pair(layout.Local, layout.Peer, layout.Broadcast);
        auto server =
            StartServerHost({"--bind", layout.Listen}, layout.ServerBesideClient ? &pair.Local() : &pair.Peer());
        int32_t result = -1;
        pair.Local().Run([&] { result = Client->Connect(); });
        EXPECT_EQ(static_cast<uint32_t>(result), 0u);
        EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), layout.Listen);
        const std::string user = "  " + LoginUser() + "@";
        EXPECT_GE(server->WaitLine(
                      [&](const std::string& line) {
                          return line.rfind("LIST 1 1 " + pair.LocalIP() + ":", 0) == 0
                                 && line.find(user) != std::string::npos;
                      },
                      5000),
                  0)
            << LastList(*server);
        EXPECT_TRUE(Client->Disconnect());
    }
}

TEST_F(NetKoraClient, ConnectsToATypedHostAndPort)
{
    auto server = StartServerHost({"--port", "32100"});
    EXPECT_EQ(Client->ConnectTo(u"192.168.77.2", 32100), 0);
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), PEER_IP);
    EXPECT_EQ(Client->GetServerPort(), 32100);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "Proof cycle 10 retreived"));
    EXPECT_TRUE(WaitListed(*server)) << LastList(*server);
    // A typed connect on a connected object changes nothing.
    EXPECT_EQ(Client->ConnectTo(u"192.168.77.2", 32100), 0);

    const size_t mark = server->LineCount();
    EXPECT_TRUE(Client->Disconnect());
    EXPECT_TRUE(WaitEmptyList(*server, mark)) << LastList(*server);
}

TEST_F(NetKoraClient, ReleasingAConnectedClientClosesItsChannel)
{
    auto server = StartServerHost();
    ASSERT_EQ(Client->ConnectTo(u"192.168.77.2", KORA_PORT), 0);
    ASSERT_TRUE(WaitListed(*server));
    EXPECT_EQ(Kora().CanUnloadNow(), 1);

    const size_t mark = server->LineCount();
    Client->SetEventSink(nullptr);
    Client.Reset();
    EXPECT_EQ(Kora().CanUnloadNow(), 0);
    EXPECT_TRUE(WaitEmptyList(*server, mark)) << LastList(*server);
    EXPECT_GE(server->WaitLine(
                  [](const std::string& line) {
                      return line.rfind(std::string("LOG 0 Peer ") + LOCAL_IP, 0) == 0
                             && line.find(" disconnected") != std::string::npos;
                  },
                  3000, mark),
              0);
}

// The server goes away under a connected client: the next Connect closes what is left,
// lets it settle for 5 s, and finds the new server.
TEST_F(NetKoraClient, ConnectAfterTheServerWasLost)
{
    auto server = StartServerHost();
    ASSERT_EQ(Client->Connect(), 0);
    ASSERT_TRUE(WaitListed(*server));
    EXPECT_GE(server->Quit(), 0);  // ended by itself
    server.reset();
    EXPECT_FALSE(Client->IsConnected());

    server = StartServerHost();
    const int64_t start = MonotonicMs();
    EXPECT_EQ(Client->Connect(), 0);
    EXPECT_GE(MonotonicMs() - start, 5000);
    EXPECT_TRUE(WaitListed(*server)) << LastList(*server);
}

TEST_F(NetKoraClient, FirstHeartbeatComesOneServerCycleAfterLogin)
{
    auto server = StartServerHost();
    ASSERT_EQ(Client->ConnectTo(u"192.168.77.2", KORA_PORT), 0);
    const int64_t login = MonotonicMs();
    const std::string beat = "LOG 2 " + LoginUser() + "@" + LOCAL_IP + " OK";
    const int line = server->WaitLine([&](const std::string& l) { return l == beat; }, 15000);
    ASSERT_GE(line, 0);
    const int64_t after = server->LineTime(line) - login;
    EXPECT_GE(after, 9500);
    EXPECT_LE(after, 11500);
}

TEST_F(NetKoraClient, AfterSuspendWorkerALoginSendsNoHeartbeat)
{
    auto server = StartServerHost();
    Client->SuspendWorker();
    ASSERT_EQ(Client->ConnectTo(u"192.168.77.2", KORA_PORT), 0);
    const std::string beat = "LOG 2 " + LoginUser() + "@" + LOCAL_IP + " OK";
    EXPECT_LT(server->WaitLine([&](const std::string& l) { return l == beat; }, 12000), 0);
    EXPECT_TRUE(Client->IsConnected());
}

class SlowKoraClient : public NetKoraClient {};

// Heartbeats keep coming at the server's cycle, and a client that keeps them is never
// counted by the watchdog (which checks every 13 s at this cycle).
TEST_F(SlowKoraClient, HeartbeatsKeepTheServerCycleAndTheClientListed)
{
    auto server = StartServerHost();
    ASSERT_EQ(Client->ConnectTo(u"192.168.77.2", KORA_PORT), 0);
    const int64_t login = MonotonicMs();
    const std::string beat = "LOG 2 " + LoginUser() + "@" + LOCAL_IP + " OK";
    int line = -1;
    for (int n = 1; n <= 4; ++n) {
        line = server->WaitLine([&](const std::string& l) { return l == beat; }, 15000, static_cast<size_t>(line + 1));
        ASSERT_GE(line, 0) << "heartbeat " << n;
        const int64_t at = server->LineTime(line) - login;
        EXPECT_NEAR(static_cast<double>(at), n * 10000.0, 1500.0) << "heartbeat " << n;
    }
    for (const std::string& l : server->Lines())
        EXPECT_EQ(l.find("Disconnecting non reacting peer"), std::string::npos) << l;
    server->Send("count");
    const int count = server->WaitPrefix("COUNT ", 3000);
    EXPECT_EQ(server->Line(count), "COUNT 1");
    EXPECT_TRUE(Client->IsConnected());
}
