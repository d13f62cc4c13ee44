// Hostile and broken peers: an endless line, a stalled half line or block, peers that come
// and go at once. The server stays up, its list ends empty, nothing leaks.
#include "tests/netlib/ServerFixture.h"

#include "platform/Tick.h"

using namespace zel;
using namespace zeltest;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSettleMs = 300000;  // a thousand threads come and go slowly under the sanitizers
#else
constexpr int kSettleMs = 10000;
#endif

// The server still greets and answers a ping.
void ExpectServing()
{
    TRawPeer probe;
    ASSERT_TRUE(probe.Connect("127.0.0.1", kServerPort));
    EXPECT_EQ(probe.Read(AcceptedGreeting().size()), AcceptedGreeting());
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
        ASSERT_TRUE(peer.Connect("127.0.0.1", kServerPort)) << i;
        if (i % 2)
            peer.Abort();  // half of them reset the connection instead of closing it
        else
            peer.Close();
    }

    EXPECT_TRUE(WaitUntil([&] { return Server->GetClientCount() == 0; }, kSettleMs));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }, kSettleMs)) << ThreadCount() << " vs " << threads;
    EXPECT_TRUE(WaitUntil([&] { return OpenFdCount() == fds; }, kSettleMs)) << OpenFdCount() << " vs " << fds;
    EXPECT_TRUE(Server->GetActive());
    EXPECT_TRUE(Server->CanShutdown());
    ExpectServing();
}
