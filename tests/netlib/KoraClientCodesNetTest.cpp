// Every connect result of the client object that this platform can produce, each from the
// situation that causes it, through the library's export as a host uses it.
#include "tests/common/CommandWire.h"
#include "tests/common/ScriptedServer.h"
#include "tests/common/TestFiles.h"
#include "tests/netlib/KoraClientKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace zeltest;

namespace {

class NetKoraClientCodes : public KoraClientFixture {
protected:
    // The client object is closed again: no channel, nothing to ping.
    void ExpectClosed()
    {
        EXPECT_FALSE(Client->IsConnected());
        int64_t version = 7;
        EXPECT_EQ(Client->GetRemoteProtocolVersion(&version), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(version, 7);
    }
};

// Server settings and client texts that the login refuses, with the code each gives.
struct TLoginCase {
    const char* Name;
    std::vector<std::string> ServerArgs;
    const char16_t* ClientVersion;
    const char16_t* ClientID;
    uint32_t Code;
};

}  // namespace

TEST_F(NetKoraClientCodes, RefusedLogins)
{
    const TLoginCase cases[] = {
        {"refused peer", {"--refuse"}, u"", u"", 0x80000006u},
        {"wrong version", {"--appversion", "2.0.0.0"}, u"1.0.0.0", u"PN", 0x80000007u},
        {"wrong application id", {"--appid", "PN"}, u"", u"XX", 0x80000008u},
    };
    for (const TLoginCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = StartServerHost(c.ServerArgs);
        Sink->ClearRecords();
        Client->SetAppVersion(c.ClientVersion);
        Client->SetAppID(c.ClientID);
        EXPECT_EQ(static_cast<uint32_t>(Client->ConnectTo(u"192.168.77.2", KORA_PORT)), c.Code);
        EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "No server found!"));
        ExpectClosed();
        // By discovery the same.
        EXPECT_EQ(static_cast<uint32_t>(Client->Connect()), c.Code);
        ExpectClosed();
    }
}

TEST_F(NetKoraClientCodes, NoServerOnTheNetwork)
{
    EXPECT_EQ(static_cast<uint32_t>(Client->Connect()), 0x8000000Au);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "No arp resolve possible! Maybe no broadcast possible or server down."));
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), "");
    EXPECT_EQ(Client->GetServerPort(), 0);
}

TEST_F(NetKoraClientCodes, NothingListensOnTheTypedPort)
{
    EXPECT_EQ(static_cast<uint32_t>(Client->ConnectTo(u"127.0.0.1", 1)), 0x80000003u);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "No server found!"));
    ExpectClosed();
}

// Without the cycle there is no heartbeat: the client does not stay on as if connected.
TEST_F(NetKoraClientCodes, ServerThatDoesNotTellTheCycle)
{
    TScriptedServer server(AcceptedGreeting(),
                           [](const std::string& line, int) { return TScriptedServer::Answer(line, 0); });
    EXPECT_EQ(static_cast<uint32_t>(Client->ConnectTo(u"LocalHost", static_cast<uint16_t>(server.Port()))),
              0x80000005u);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "Proof cycle is standard 300 s"));
    EXPECT_FALSE(Sink->HasLog(KORA_LOG_WARNING, "No server found!"));
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), "127.0.0.1");
    ExpectClosed();
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }, 3000));
    const std::vector<std::string> lines = server.Lines();
    const std::vector<std::string> login{"01000004", "02000004", "03000004", "00000000"};
    ASSERT_GE(lines.size(), login.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), login);
    for (const std::string& line : lines)
        EXPECT_NE(line, "20000004");
}

// The answer to the first copy of the cycle request comes late, together with the answer to
// the resent copy: the second is a stale duplicate, not a malformed answer.
TEST_F(NetKoraClientCodes, ADuplicateCycleAnswerIsDiscarded)
{
    int cycleRequests = 0;
    TScriptedServer server(AcceptedGreeting(), [&](const std::string& line, int) {
        const std::string answer = TScriptedServer::Answer(line, 62500);
        if (line != "02001102")
            return answer;
        return ++cycleRequests == 1 ? std::string() : answer + answer;
    });
    EXPECT_EQ(Client->ConnectTo(u"127.0.0.1", static_cast<uint16_t>(server.Port())), 0);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "Proof cycle 62.5 retreived"));
    EXPECT_TRUE(Client->IsConnected());
}

TEST_F(NetKoraClientCodes, TheCycleOfTheServerIsLoggedInSeconds)
{
    TScriptedServer server(AcceptedGreeting(),
                           [](const std::string& line, int) { return TScriptedServer::Answer(line, 62500); });
    EXPECT_EQ(Client->ConnectTo(u"127.0.0.1", static_cast<uint16_t>(server.Port())), 0);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "Proof cycle 62.5 retreived"));
}

TEST_F(NetKoraClientCodes, GreetingWithTheRefusalLine)
{
    TScriptedServer server("Welcome to the ZEL\r\n01000008\r\n",
                           [](const std::string& line, int) { return TScriptedServer::Answer(line, 10000); });
    EXPECT_EQ(static_cast<uint32_t>(Client->ConnectTo(u"127.0.0.1", static_cast<uint16_t>(server.Port()))),
              0x80000006u);
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_WARNING, "No server found!"));
    EXPECT_TRUE(server.Lines().empty());
    ExpectClosed();
}

TEST_F(NetKoraClientCodes, HostNameThatDoesNotResolve)
{
    EXPECT_EQ(static_cast<uint32_t>(Client->ConnectTo(u"no-such-host.invalid", KORA_PORT)), 0x80000009u);
    EXPECT_TRUE(Sink->Logs().empty());
}

// A name whose only address is IPv6, from a hosts file mounted over /etc/hosts in this
// test process's private mount namespace.
TEST_F(NetKoraClientCodes, HostThatIsNotIPv4)
{
    const TTempDir dir("zel-hosts");
    const std::string path = dir / "hosts";
    WriteFile(path, "127.0.0.1 localhost\nfd00::77 zel-ipv6-only.test\n");
    ASSERT_EQ(::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const int32_t result = Client->ConnectTo(u"zel-ipv6-only.test", KORA_PORT);
    ::umount2("/etc/hosts", MNT_DETACH);
    EXPECT_EQ(result, E_INVALIDARG);
}

TEST_F(NetKoraClientCodes, DiscoverySocketThatCannotBind)
{
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(32096);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(static_cast<uint32_t>(Client->Connect()), 0x80000002u);
    ::close(blocker);
    bool logged = false;
    for (const TRecordingSink::TLog& log : Sink->Logs())
        logged =
            logged || (log.Kind == KORA_LOG_WARNING && log.Text.rfind("Arp Could not bind to port 32096\r\n", 0) == 0);
    EXPECT_TRUE(logged);
}

// A namespace of its own, made by the calling thread: only a loopback, and that is down.
TEST_F(NetKoraClientCodes, NoNetwork)
{
    int32_t byDiscovery = 0;
    int32_t typed = 0;
    bool made = false;
    std::thread offline([&] {
        if (::unshare(CLONE_NEWNET) != 0)
            return;
        made = true;
        byDiscovery = Client->Connect();
        typed = Client->ConnectTo(u"127.0.0.1", KORA_PORT);
    });
    offline.join();
    ASSERT_TRUE(made);
    EXPECT_EQ(static_cast<uint32_t>(byDiscovery), 0x80000001u);
    EXPECT_EQ(static_cast<uint32_t>(typed), 0x80000001u);
    EXPECT_TRUE(Sink->Logs().empty());
}

// A first Connect that could not learn the cycle leaves no session behind; the next one logs
// in anew and counts as connected only with its heartbeat running.
TEST_F(NetKoraClientCodes, ASecondConnectAfterAFailedOneLogsInAgain)
{
    std::atomic<int> logins{0};
    std::unique_ptr<TScriptedServer> server;
    Network().Peer->Run([&] {
        server = std::make_unique<TScriptedServer>(
            AcceptedGreeting(),
            [&](const std::string& line, int) {
                if (line == "01000004")
                    ++logins;
                return TScriptedServer::Answer(line, logins.load() == 1 ? 0 : 1000);
            },
            PEER_IP, KORA_PORT);
    });
    TDiscoveryResponder discovery(PEER_IP, KORA_PORT);

    EXPECT_EQ(static_cast<uint32_t>(Client->Connect()), 0x80000005u);
    EXPECT_FALSE(Client->IsConnected());
    EXPECT_EQ(Client->Connect(), 0);
    EXPECT_EQ(logins.load(), 2);
    EXPECT_TRUE(Client->IsConnected());
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> lines = server->Lines();
            return std::find(lines.begin(), lines.end(), "20000004") != lines.end();
        },
        5000));
    EXPECT_TRUE(Client->Disconnect());
}
