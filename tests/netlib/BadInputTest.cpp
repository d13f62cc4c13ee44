// Hostile and broken peers: an endless line, a stalled half line or block, peers that come
// and go at once, that never read, never log in, or send texts that would forge lines. The
// server stays up, serves the others at once, its list ends empty, nothing leaks.
#include "tests/netlib/ServerFixture.h"

#include "foundation/BIXString.h"
#include "platform/NetInfo.h"
#include "platform/Tick.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

using namespace zel;
using namespace zeltest;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int SETTLE_MS = 300000;  // a thousand threads come and go slowly under the sanitizers
#else
constexpr int SETTLE_MS = 10000;
#endif
#ifdef __SANITIZE_THREAD__
constexpr int GREETING_MS = 60000;  // the race detector's joins of ended threads go before it
#else
constexpr int GREETING_MS = 3000;
#endif

// The server still greets and answers a ping.
void ExpectServing()
{
    TRawPeer probe;
    ASSERT_TRUE(probe.Connect("127.0.0.1", SERVER_PORT));
    EXPECT_EQ(probe.Read(AcceptedGreeting().size(), GREETING_MS), AcceptedGreeting());
    probe.Send("00000000\r\n");
    EXPECT_EQ(probe.Read(9), std::string("00000000\0", 9));
}

}  // namespace

using NetBadInput = ServerFixture;

TEST_F(NetBadInput, ALineOfAMegabyteEndsThatPeerOnly)
{
    Start();
    auto other = Greeted();
    auto flooder = Greeted();
    flooder->Send(std::string(1 << 20, 'A') + "\r\n");
    EXPECT_TRUE(flooder->WaitClosed(5000));
    other->Send("00000000\r\n");
    EXPECT_EQ(other->Read(9), std::string("00000000\0", 9));
    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 1; }, 3000));
    ExpectServing();
}

TEST_F(NetBadInput, StalledHalfLinesAndBlocksHoldNobodyUp)
{
    Start();
    auto halfLine = Greeted();
    halfLine->Send("0100");
    auto noBlock = Greeted();
    noBlock->Send("01000004\r\n");  // a login line whose block never comes
    SleepMs(20);

    // The stalled login holds the handler lock only up to the read time-out.
    auto other = Greeted();
    const uint32_t start = GetTickCount();
    other->Send("00000000\r\n");
    EXPECT_EQ(other->Read(9, 3000), std::string("00000000\0", 9));
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_EQ(noBlock->Read(8), "01000004");  // echoed with an empty text
    EXPECT_EQ(Entry(noBlock->LocalPort()).UserName, "");

    // Stopping ends the stalled peers at once.
    const uint32_t stopping = GetTickCount();
    Server->SetActive(false);
    EXPECT_LT(GetTickCount() - stopping, 2000u);
    EXPECT_TRUE(halfLine->WaitClosed());
    EXPECT_EQ(Server->GetClientCount(), 0);
}

TEST_F(NetBadInput, ThousandPeersThatComeAndGoLeaveNothingBehind)
{
    Start();
    ExpectServing();
    ASSERT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 0; }, 3000));
    SleepMs(50);
    const int fds = OpenFdCount();
    const int threads = ThreadCount();

    for (int i = 0; i < 1000; ++i) {
        TRawPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", SERVER_PORT)) << i;
        if (i % 2)
            peer.Abort();  // half of them reset the connection instead of closing it
        else
            peer.Close();
    }

    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 0; }, SETTLE_MS));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, SETTLE_MS)) << ThreadCount() << " vs " << threads;
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount() == fds; }, SETTLE_MS)) << OpenFdCount() << " vs " << fds;
    EXPECT_TRUE(Server->GetActive());
    EXPECT_TRUE(Server->CanShutdown());
    ExpectServing();
}

using NetRemoteBadInput = RemoteServerFixture;

namespace {

// The slowest of a few pings that a peer sends one after another, in milliseconds; -1 when
// one of them was not answered.
int SlowestPing(TRawPeer& peer, int count)
{
    int slowest = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t start = GetTickCount();
        peer.Send("00000000\r\n");
        if (peer.Read(9, 15000) != std::string("00000000\0", 9))
            return -1;
        slowest = std::max(slowest, static_cast<int>(GetTickCount() - start));
        SleepMs(20);
    }
    return slowest;
}

}  // namespace

// A user name with a NUL or a line break, or with other characters that move text around,
// stays one line of the client list; a version text cannot split a line of the log.
TEST_F(NetRemoteBadInput, LoginTextsCannotCutOrForgeLinesOfTheListOrTheLog)
{
    Server->SetAppVersion(u"2.0");
    Start();
    const std::string host = ReverseLookup(PeerIP);
    const std::pair<std::string, std::string> users[] = {
        {std::string("bob\0hidden", 10), "bob"},
        {"eve\r\n192.168.77.9:00001  root@x", "eve??192.168.77.9:00001  root@x"},
        {"tab\tbell\a", "tab?bell?"},
        {"\xE2\x80\xA8line\xE2\x80\xAEtxt", "?line?txt"},  // line separator, right-to-left override
        {"bad\xFF\xC3", "bad??"},                          // no UTF-8
        // Each byte that is no UTF-8 becomes one "?", also in a whole form that encodes no
        // character; a control character becomes one "?" whatever its length.
        {"o\xC0\xAFk\xE0\x80\xAF", "o??k???"},                 // overlong forms
        {"s\xED\xA0\x80x", "s???x"},                           // an encoded surrogate
        {"b\xF4\x90\x80\x80\xF9\x80\x80\x80y", "b????????y"},  // past U+10FFFF, a lead byte above F4
        {"c\xE2\x82"
         "d\x80\xF0\x9F\x98",
         "c??d????"},                                             // cut short, a continuation byte alone
        {"\xC2\x85nel\xF0\x9F\x98\x80", "?nel\xF0\x9F\x98\x80"},  // NEL, a character of four bytes
        {"Zo\xC3\xAB", "Zo\xC3\xAB"},
    };
    std::vector<std::unique_ptr<TRawPeer>> peers;
    std::string expected;
    for (const auto& [sent, shown] : users) {
        peers.push_back(Greeted());
        peers.back()->Send(LoginLine("01000004", sent));
        EXPECT_EQ(peers.back()->Read(8), "01000004");
        expected += FormatEx("%.16s:%.5d  %s@%s\r\n", PeerIP, peers.back()->LocalPort(), shown, host);
    }
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == expected; }, 3000)) << Sink->LastList();
    EXPECT_EQ(Entry(peers[0]->LocalPort()).UserName, "bob");

    auto versioned = Greeted();
    versioned->Send(LoginLine("02000004", "1.0\r\nPeer 10.0.0.1:1 connected"));
    EXPECT_EQ(versioned->Read(8 + 10), "0200000402000008\r\n");
    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE,
                              "Client version >1.0??Peer 10.0.0.1:1 connected< is not supported by this server!"));
    for (const TRecordingSink::TLog& log : Sink->Logs())
        EXPECT_EQ(log.Text.find_first_of("\r\n"), std::string::npos) << log.Text;
}

// A peer that sends and never reads fills its buffers until the server's answers to it
// cannot go out: the other peers' commands go on being answered at once, and the peer is
// dropped when its output has not moved for the write time-out.
TEST_F(NetRemoteBadInput, APeerThatDoesNotReadDelaysNoOtherAndIsDropped)
{
    Raw->SetPeerWriteTimeout(6000);
    Start();
    auto other = Greeted();
    auto hog = std::make_unique<TRawPeer>();
    Network().Peer->Run([&] { ASSERT_TRUE(hog->Connect(ServerIP, SERVER_PORT, 4096)); });
    ASSERT_EQ(hog->Read(AcceptedGreeting().size()), AcceptedGreeting());
    const int hogPort = hog->LocalPort();
    ASSERT_TRUE(WaitUntil([&] { return HasEntry(hogPort); }, 3000));

    // Pings until the server takes no more: its answers to the hog fill every buffer, and
    // the hog's handler waits for its own output. A busy machine may keep the server from
    // reading for a moment, which is no stall: only seconds without progress are one.
    const size_t sent = hog->SendUntilStalled("00000000\r\n", 3000, size_t(64) << 20);
    ASSERT_LT(sent, size_t(64) << 20) << "the server kept reading";
    std::cout << "sent until the server stopped reading: " << sent << " bytes\n";

    const int slowest = SlowestPing(*other, 10);
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 500);  // generous: nothing waits for the hog
    std::cout << "slowest ping beside a peer that does not read: " << slowest << " ms\n";

    EXPECT_TRUE(Sink->WaitLog(KORA_LOG_LIFECYCLE, "Peer " + PeerText(hogPort) + " disconnected", 10000));
    EXPECT_FALSE(HasEntry(hogPort));
    EXPECT_GE(SlowestPing(*other, 1), 0);
}

// Peers that send a login line and never its block wait for it on their own: another
// peer's pings are answered at once while they wait, again and again.
TEST_F(NetRemoteBadInput, LoginLinesWithoutTheirBlocksHoldUpNobody)
{
    Start();
    auto other = Greeted();
    std::vector<std::unique_ptr<TRawPeer>> stalled;
    for (int i = 0; i < 3; ++i)
        stalled.push_back(Greeted());
    std::atomic<bool> stop{false};
    std::thread stall([&] {
        // Each sends the line again as soon as the server has given up on the block.
        for (auto& peer : stalled)
            peer->Send("01000004\r\n");
        while (!stop.load()) {
            for (auto& peer : stalled) {
                if (peer->Read(8, 20) == "01000004")
                    peer->Send("01000004\r\n");
            }
        }
    });
    SleepMs(100);
    const int slowest = SlowestPing(*other, 30);
    stop = true;
    stall.join();
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 500);  // generous: each stalled login waits up to a second
}

// A peer must complete its login (user name, version, application id) within the login
// time of its greeting; else it gets the drop line and its connection closes. Idle
// connections cannot take the server's descriptors for long.
TEST_F(NetRemoteBadInput, PeersThatDoNotCompleteTheirLoginInTimeAreDropped)
{
    Raw->SetLoginTimeout(500);
    Start();
    struct TRow {
        const char* What;
        std::string Sends;
        bool Dropped;
    };
    const TRow rows[] = {
        {"says nothing", "", true},
        {"half a line", "0100", true},
        {"pings only", "00000000\r\n", true},
        {"user and version only", LoginLine("01000004", "u") + LoginLine("02000004", "1.0"), true},
        {"the whole login", LoginLine("01000004", "u") + LoginLine("02000004", "1.0") + LoginLine("03000004", "PN"),
         false},
    };
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (const TRow& row : rows) {
        peers.push_back(Greeted());
        peers.back()->Send(row.Sends);
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        const std::string got = peers[i]->ReadUntil("02000008\r\n", 1500);
        EXPECT_EQ(got.size() >= 10 && got.compare(got.size() - 10, 10, "02000008\r\n") == 0, rows[i].Dropped)
            << rows[i].What << ": " << got;
        if (rows[i].Dropped) {
            EXPECT_TRUE(peers[i]->WaitClosed()) << rows[i].What;
        }
    }
    // The peer that logged in is still served, well after the login time.
    EXPECT_GE(SlowestPing(*peers.back(), 1), 0);
    EXPECT_TRUE(HasEntry(peers.back()->LocalPort()));
    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 1; }, 3000));
}
