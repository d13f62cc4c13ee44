// The server object against raw peers: greeting, the command table byte for byte, the
// login and heartbeat handlers, refusal, drop, kill, start and stop, and the client list.
#include "tests/netlib/ServerFixture.h"

#include "foundation/BIXString.h"
#include "netlib/KORA_CCON_Slave.h"
#include "netlib/KORA_CCON_Wire.h"
#include "platform/NetInfo.h"
#include "platform/Tick.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace zel;
using namespace zeltest;

namespace {

// Builds the one line the sink's client list should hold for a loopback peer: address, a colon,
// the port through %.5d, two blanks, then user@host with the host from a reverse lookup, ended by
// CR LF. With an empty user the line reads "@host".
std::string ListLine(int port, const std::string& user)
{
    return FormatEx("127.0.0.1:%.5d  %s@%s\r\n", port, user, ReverseLookup("127.0.0.1"));
}

}  // namespace

using NetServer = ServerFixture;

TEST_F(NetServer, GreetsAcceptsListsAndForgetsAPeer)
{
    Start();
    auto peer = Greeted();
    const int port = peer->LocalPort();
    // The connection request is logged at warning level, and the "connected" lifecycle line
    // follows it.
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_WARNING, "Connection request from peer " + PeerText(port)));
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Peer " + PeerText(port) + " connected"));
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(port, ""); }, 3000));
    // The refused-peer test sees only the first of these two words, so the second one appears only
    // for a peer the server went on to keep.
    EXPECT_EQ(Sink->Words(), (std::vector<std::string>{"tach", "Tach"}));
    EXPECT_EQ(Server->GetClientCount(), 1);
    // CanShutdown follows the client count: false while this peer is listed, true again once the
    // count is back to zero.
    EXPECT_FALSE(Server->CanShutdown());

    peer->Close();
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Peer " + PeerText(port) + " disconnected"));
    // After the close, the disconnect is counted once and a further list report arrives that is
    // empty, since nobody is left to list.
    EXPECT_TRUE(WaitUntil([&] { return Sink->Disconnects() == 1 && Sink->LastList().empty(); }, 3000));
    EXPECT_EQ(Server->GetClientCount(), 0);
    EXPECT_TRUE(Server->CanShutdown());
}

TEST_F(NetServer, AnswersEveryCommandByteForByte)
{
    Start();
    auto peer = Greeted();
    const std::string version("\x02\xE1\xF5\x05\x00\x00\x00\x00", 8);  // 100000002, lowest byte first
    // Each row pairs a request line with the exact bytes expected back. The command is echoed
    // first. Some codes then get a length byte and that many data bytes, the heartbeat code gets
    // the echo alone, and every other code gets one NUL. For example, "02001102 now" comes back as
    // its 12 characters plus the 5-byte block, 17 in all. The final row repeats an earlier one to
    // show the malformed lines left the connection working.
    const std::pair<std::string, std::string> rows[] = {
        {"00000000", std::string("00000000\0", 9)},
        {"03000000",
         "03000000\x08"
         "01000000"},
        {"03001102",
         "03001102\x08"
         "01000000"},
        {"01001002", "01001002\x08" + version},
        {"02001102", std::string("02001102\x04\xE0\x93\x04\x00", 13)},
        {"20000004", "20000004"},
        {"22000004", std::string("22000004\0", 9)},
        {"FFFFFFFF", std::string("FFFFFFFF\0", 9)},
        {"ABCDEFGH", std::string("ABCDEFGH\0", 9)},
        {"02001102 now", std::string("02001102 now\x04\xE0\x93\x04\x00", 17)},  // a blank after the command
        {"0200110200", std::string("0200110200\0", 11)},                        // no blank: no command
        {"03001102",
         "03001102\x08"
         "01000000"},
    };
    for (const auto& [line, answer] : rows) {
        peer->Send(line + "\r\n");
        // Reads exactly the expected count, then Silent(30) checks that nothing more follows. An
        // overlong answer therefore fails its own row instead of shifting every later row.
        EXPECT_EQ(peer->Read(answer.size()), answer) << line;
        EXPECT_TRUE(peer->Silent(30)) << line;
    }
}

TEST_F(NetServer, LoginHandlersStoreTheTextsAndTheHeartbeatResetsTheCount)
{
    // The id must be set before Start for the "PN" login below to match. The mismatch test shows
    // that another id gets the peer dropped.
    Server->SetAppID(u"PN");
    Start();
    auto peer = Greeted();
    const int port = peer->LocalPort();
    peer->Send(LoginLine("01000004", "alice"));
    // Each login command is answered with its 8-byte echo only, with no length byte or NUL behind
    // it.
    EXPECT_EQ(peer->Read(8), "01000004");
    peer->Send(LoginLine("02000004", "1.2.3.4"));
    EXPECT_EQ(peer->Read(8), "02000004");
    peer->Send(LoginLine("03000004", "PN"));
    EXPECT_EQ(peer->Read(8), "03000004");
    peer->Send("00000000\r\n");
    EXPECT_EQ(peer->Read(9), std::string("00000000\0", 9));  // still connected: no version set, same id

    // Entry(port) fetches the server's entry for the peer, found by the peer's local port.
    TConnectionEntry entry = Entry(port);
    EXPECT_EQ(entry.UserName, "alice");
    EXPECT_EQ(entry.AppVersion, "1.2.3.4");
    EXPECT_EQ(entry.AppID, "PN");
    // Looked up once, after the entry was made; the login did not wait for it.
    EXPECT_TRUE(WaitUntil([&] { return Entry(port).HostName == ReverseLookup("127.0.0.1"); }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(port, "alice"); }, 3000));

    // Presets the peer's heartbeat bookkeeping to values the heartbeat must overwrite. Missed at 0
    // and a LastProof near now afterwards then prove the handler ran.
    ASSERT_TRUE(Raw->SetPeerHeartbeat("127.0.0.1", port, 2, 0));
    peer->Send("20000004\r\n");
    EXPECT_EQ(peer->Read(8), "20000004");
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_TRACE, "alice@127.0.0.1 OK"));
    entry = Entry(port);
    EXPECT_EQ(entry.Missed, 0);
    // LastProof is counted in days: the difference times MS_PER_DAY gives milliseconds, and up to
    // 5000 of them are allowed.
    EXPECT_LT(std::fabs(LocalNow() - entry.LastProof) * MS_PER_DAY, 5000.0);

    // A repeated login repeats its effect; an empty text (one NUL) empties the name.
    peer->Send(LoginLine("01000004", "") + "00000000\r\n");
    // Both lines went out in one write and their answers come back in the same order: the 8-byte
    // login echo, then the 9-byte ping answer.
    EXPECT_EQ(peer->Read(8 + 9), "01000004" + std::string("00000000\0", 9));
    EXPECT_EQ(Entry(port).UserName, "");  // the ping's handler ran after the login's
}

TEST_F(NetServer, MismatchedVersionOrApplicationIsEchoedThenDropped)
{
    struct TRow {
        const char16_t* Version;
        const char16_t* Id;
        std::string Line;
        std::string Text;
        std::string Log;
    };
    const TRow rows[] = {
        {u"2.0", u"", "02000004", "1.0", "Client version >1.0< is not supported by this server!"},
        {u"", u"PN", "03000004", "XX", "Client application XX is not supported by this server!"},
    };
    for (const TRow& row : rows) {
        // Stops whatever the previous row started, so that the new version and id are in force
        // when Start runs. On the first row the server is not running, and stopping it does
        // nothing.
        Server->SetActive(false);
        Server->SetAppVersion(row.Version);
        Server->SetAppID(row.Id);
        Start();
        auto peer = Greeted();
        peer->Send(LoginLine(row.Line, row.Text));
        // 18 bytes: the 8-byte echo of the login command, then the 10-byte "02000008\r\n" line.
        // The refused and killed peers receive the same line before their close.
        EXPECT_EQ(peer->Read(8 + 10), row.Line + "02000008\r\n") << row.Log;
        EXPECT_TRUE(peer->WaitClosed()) << row.Log;
        EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, row.Log));
        EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Rejected peer disconnected"));
    }
}

TEST_F(NetServer, RefusedPeerIsGreetedRefusedAndDroppedAfterAbout100Ms)
{
    Sink->Accept = false;
    Start();
    TRawPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", SERVER_PORT));
    const int port = peer.LocalPort();
    // 30 bytes: the 20-byte welcome line, then the 10-byte refusal code line.
    EXPECT_EQ(peer.Read(30), "Welcome to the ZEL\r\n01000008\r\n");
    const uint32_t refused = GetTickCount();
    EXPECT_EQ(peer.Read(10), "02000008\r\n");
    const uint32_t dropped = GetTickCount();
    // The gap is measured from the end of the greeting to the refusal line. It must be at least 85
    // ms and under a second, a margin around the delay of about 100 ms.
    EXPECT_GE(dropped - refused, 85u);
    EXPECT_LT(dropped - refused, 1000u);
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Peer " + PeerText(port) + " rejected! "));
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Rejected peer disconnected"));
    EXPECT_EQ(Sink->Words(), std::vector<std::string>{"tach"});  // never reported as connected
    EXPECT_EQ(Server->GetClientCount(), 0);
}

TEST_F(NetServer, KillClientDropsThatPeerOnly)
{
    Start();
    auto victim = Greeted();
    auto other = Greeted();
    const int port = victim->LocalPort();
    // The report count before the kill, so a report caused by the kill can be told apart.
    const int lists = Sink->ListCount();

    Server->KillClient(u"127.0.0.1", port);
    EXPECT_EQ(victim->Read(10), "02000008\r\n");
    EXPECT_TRUE(victim->WaitClosed());
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "User killed peer " + PeerText(port)));
    EXPECT_TRUE(WaitUntil([&] { return Sink->ListCount() > lists; }, 3000));
    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 1; }, 3000));
    other->Send("00000000\r\n");
    // The other peer still gets its normal ping answer, so the kill touched only the victim.
    EXPECT_EQ(other->Read(9), std::string("00000000\0", 9));

    // Nobody there: nothing is dropped, the list is reported anyway.
    const int before = Sink->ListCount();
    // Port 1 matches no connected peer.
    Server->KillClient(u"127.0.0.1", 1);
    EXPECT_TRUE(WaitUntil([&] { return Sink->ListCount() > before; }, 3000));
    EXPECT_EQ(Sink->LastList(), ListLine(other->LocalPort(), ""));
    // The surviving peer receives no unrequested bytes from the empty kill.
    EXPECT_TRUE(other->Silent(50));
}

TEST_F(NetServer, StopClosesThePeersAndTheServerStartsAgain)
{
    Start();
    auto peer = Greeted();
    Server->SetActive(false);
    // The state and the active flag change before SetActive returns, so no wait is needed here.
    EXPECT_EQ(Server->GetState(), KORA_SERVER_STOPPED);
    EXPECT_FALSE(Server->GetActive());
    EXPECT_TRUE(peer->WaitClosed());
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Server stopped"));
    EXPECT_EQ(Server->GetClientCount(), 0);
    Server->SetActive(false);  // nothing to do
    EXPECT_EQ(Server->GetState(), KORA_SERVER_STOPPED);

    Start();
    // A restart logs the bind address and port again before "Server started".
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Server bound to IP 127.0.0.1 on port 32095"));
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Server started"));
    auto again = Greeted();
    EXPECT_EQ(Server->GetClientCount(), 1);
}

TEST_F(NetServer, BusyPortFailsTheStartAndARetryAfterItIsFreeSucceeds)
{
    TFd busy(::socket(AF_INET, SOCK_STREAM, 0));
    // Without SO_REUSEADDR the test's own bind could fail, and the server's failure would go
    // unchecked.
    const int one = 1;  // earlier tests may have left the port in TIME_WAIT
    ::setsockopt(busy.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(SERVER_PORT);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy.Get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(busy.Get(), 1), 0);

    Server->SetActive(true);
    // A failed bind leaves the object in LISTEN_FAILED, reporting itself inactive.
    EXPECT_EQ(Server->GetState(), KORA_SERVER_LISTEN_FAILED);
    EXPECT_FALSE(Server->GetActive());
    EXPECT_TRUE(Sink->HasLog(KORA_LOG_LIFECYCLE, "Could not bind socket. Address and port are already in use."));

    // Closing the blocking socket frees the port, and the ordinary Start then succeeds.
    busy.Reset();
    Start();
    auto peer = Greeted();
}

TEST_F(NetServer, SettingsOfTheServerObject)
{
    Server->SetLifepingCycle(5000);
    // Cycles below the lower bound are raised to it: 5000 becomes 10000.
    EXPECT_EQ(Server->GetLifepingCycle(), 10000u);
    // A hand-edited cycle of -1 is bounded so that the watchdog's interval, 1.3 cycles,
    // still fits in 32 bits and is longer than the cycle.
    Server->SetLifepingCycle(0xFFFFFFFFu);
    EXPECT_EQ(Server->GetLifepingCycle(), MAX_LIFEPING_CYCLE);
    Start();
    EXPECT_GT(Raw->GetWatchdogInterval(), MAX_LIFEPING_CYCLE);
    auto peer = Greeted();
    peer->Send("02001102\r\n");
    const uint32_t cycle = MAX_LIFEPING_CYCLE;
    // The answer carries the cycle as its four bytes in this machine's order, behind the length
    // byte 4.
    EXPECT_EQ(peer->Read(13), "02001102\x04" + std::string(reinterpret_cast<const char*>(&cycle), 4));
    peer.reset();
    Server->SetActive(false);
    Server->SetLifepingCycle(300000);
    Start();
    // The watchdog interval is 1.3 cycles: 300000 × 1.3 = 390000, and 3600000 × 1.3 = 4680000
    // below.
    EXPECT_EQ(Raw->GetWatchdogInterval(), 390000u);
    Server->SetActive(false);
    Server->SetLifepingCycle(3600000);
    Start();
    EXPECT_EQ(Raw->GetWatchdogInterval(), 4680000u);

    Server->SetBindAddress(u"localhost");  // not a dotted address
    Server->SetBindAddress(u"10.9.8.7");   // not one of ours
    TBStr address;
    Server->GetBindAddress(address.Put());
    // Both addresses are refused, so the earlier bind address stays in place.
    EXPECT_EQ(address.Str(), "127.0.0.1");
    EXPECT_EQ(Server->GetBindPort(), SERVER_PORT);
    EXPECT_EQ(Server->GetProtocolVersion(), 100000002);
}

TEST_F(NetServer, RequestEngineAgainstTheServer)
{
    Start();
    TVANT_TSlave slave;
    slave.Host = "127.0.0.1";
    slave.Port = SERVER_PORT;
    slave.Connect(2000);
    EXPECT_TRUE(slave.ConnectedNotice.load());
    EXPECT_EQ(slave.ReadLn(1000), "Welcome to the ZEL");
    // The second greeting line is the hex text of cmdAccepted.
    EXPECT_EQ(slave.ReadLn(1000), CmdToHex(cmdAccepted));

    EXPECT_TRUE(slave.SendCommandText(cmdLoginUser, "bob"));
    const TCmdResult& cycle = slave.Request(cmdGetLifepingCycle);
    EXPECT_TRUE(cycle.Ok);
    // Kind 2 answers fill Value (32 bits), and kind 4 answers fill Value64.
    EXPECT_EQ(cycle.Kind, 2);
    EXPECT_EQ(cycle.Value, 300000u);
    const TCmdResult& version = slave.Request(cmdGetProtocolVersion);
    EXPECT_TRUE(version.Ok);
    EXPECT_EQ(version.Kind, 4);
    EXPECT_EQ(version.Value64, 100000002);
    EXPECT_FALSE(slave.Request(cmdProbeCached).Ok);  // answered with 8 bytes, expects 1
    EXPECT_TRUE(slave.Request(cmdPing).Ok);
    // The server stored the login text, looked up by the client's local port.
    EXPECT_EQ(Entry(slave.LocalPort()).UserName, "bob");

    slave.Disconnect();
    EXPECT_TRUE(slave.DisconnectedNotice.load());
    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 0; }, 3000));
}

TEST_F(NetServer, ReleasingARunningServerClosesItsPeers)
{
    Start();
    auto peer = Greeted();
    // The sink is detached first; the last reference is then dropped while the server is still
    // active.
    Server->SetEventSink(nullptr);
    Server.Reset();  // the host did not stop it first
    EXPECT_TRUE(peer->WaitClosed());
    Raw = nullptr;
}

using NetRemoteServer = RemoteServerFixture;

// Logins in a storm are reported together: at most one report per 100 ms, the last one
// showing every client with its name.
TEST_F(NetRemoteServer, AStormOfLoginsIsReportedAtMostEvery100MsEndingWithTheFinalList)
{
    Start();
    constexpr int PEERS = 200;
    const std::string host = ReverseLookup(PeerIP);
    std::vector<std::unique_ptr<TRawPeer>> peers;
    std::string expected;
    // Earlier reports are cleared so that the count below covers only the storm.
    Sink->ClearRecords();
    const uint32_t start = GetTickCount();
    for (int i = 0; i < PEERS; ++i) {
        peers.push_back(LoggedIn("user" + std::to_string(i)));
        // The expected list is in connect order. Each name is "user" plus its index.
        expected +=
            FormatEx("%.16s:%.5d  %s@%s\r\n", PeerIP, peers.back()->LocalPort(), "user" + std::to_string(i), host);
    }
    ASSERT_TRUE(WaitUntil([&] { return Sink->LastList() == expected; }, 3000));
    const uint32_t elapsed = GetTickCount() - start;
    SleepMs(300);  // nothing changes any more: no further report
    EXPECT_EQ(Sink->LastList(), expected);
    // One report per 100 ms elapsed, plus two: for 450 ms, that allows at most 6 reports.
    EXPECT_LE(Sink->ListCount(), static_cast<int>(elapsed / 100 + 2)) << elapsed << " ms";
}

// The listener takes and starts new peers while the list's bookkeeping holds the list
// locks (the watchdog's pass, a kill): they are served as soon as the locks are free.
TEST_F(NetRemoteServer, AcceptingGoesOnWhileTheListLocksAreHeld)
{
    Start();
    auto first = Greeted();
    // Each started peer adds at least one thread. Twenty more threads while the locks are held
    // shows the listener accepted and started all of them.
    const int threads = ThreadCount();
    std::vector<std::unique_ptr<TRawPeer>> waiting;
    Raw->UnderListLocks([&] {
        for (int i = 0; i < 20; ++i)
            waiting.push_back(Connected());
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() >= threads + 20; }, 3000)) << ThreadCount() - threads;
    });
    for (auto& peer : waiting)
        EXPECT_EQ(peer->Read(AcceptedGreeting().size()), AcceptedGreeting());
    // 21 clients: the first peer plus the twenty accepted under the locks.
    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 21; }, 3000));
}
