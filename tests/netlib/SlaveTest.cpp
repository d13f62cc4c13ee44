// The client's request engine against a scripted server: resending, giving up, stale and
// duplicate answers, the answer cache, and the login blocks on the wire.
#include "netlib/KORA_CCON_Slave.h"
#include "netlib/KORA_CCON_Vital.h"
#include "netlib/KORA_CCON_Wire.h"

#include "platform/Tick.h"
#include "tests/common/GuiApp.h"
#include "tests/common/ScriptedServer.h"
#include "tests/netlib/NetTestKit.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <mutex>

using namespace zel;
using namespace zeltest;

namespace {

const std::string VERSION_BLOCK("\x08\x02\xE1\xF5\x05\x00\x00\x00\x00", 9);
const std::string CYCLE_BLOCK("\x04\xE0\x93\x04\x00", 5);

// Echo plus the block the real server would send (its heartbeat cycle is 300 s).
std::string Answer(const std::string& line)
{
    return TScriptedServer::Answer(line, 300000);
}

struct TConnectedSlave {
    TVANT_TSlave Slave;
    explicit TConnectedSlave(int port)
    {
        Slave.Host = "127.0.0.1";
        Slave.Port = port;
        Slave.Connect(2000);
    }
};

}  // namespace

TEST(NetSlave, AnswerToTheThirdCopySucceeds)
{
    TScriptedServer server([](const std::string& line, int count) { return count == 3 ? Answer(line) : ""; });
    TConnectedSlave client(server.Port());
    const TCmdResult& result = client.Slave.Request(cmdPing);
    EXPECT_TRUE(result.Ok);
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(result.Kind, 0);
    EXPECT_EQ(server.Lines(), std::vector<std::string>(3, "00000000"));
}

TEST(NetSlave, NoAnswerGivesUpAfterSixCopiesWithoutFailing)
{
    TScriptedServer server([](const std::string&, int) { return std::string(); });
    TConnectedSlave client(server.Port());
    client.Slave.SetReadTimeout(100);  // keeps the six waits short
    const uint32_t start = GetTickCount();
    const TCmdResult& result = client.Slave.Request(cmdGetProtocolVersion);
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Failed);
    EXPECT_GE(GetTickCount() - start, 6u * 100u);
    EXPECT_TRUE(WaitUntil([&] { return server.Lines().size() == 6; }, 1000));

    EXPECT_FALSE(client.Slave.SendCommandText(cmdLifeping, ""));
    EXPECT_TRUE(WaitUntil([&] { return server.Lines().size() == 12; }, 1000));
}

TEST(NetSlave, ALateAnswerBeforeTheEchoIsSkipped)
{
    TScriptedServer server([](const std::string& line, int) { return Answer("02001102") + Answer(line); });
    TConnectedSlave client(server.Port());
    const TCmdResult& result = client.Slave.Request(cmdGetProtocolVersion);
    EXPECT_TRUE(result.Ok);
    EXPECT_EQ(result.Kind, 4);
    EXPECT_EQ(result.Value64, 100000002);
}

// The server answers every copy of a resent query: an answer that arrives twice is taken once,
// the copy behind it is discarded. A frame whose size is not its code's still fails.
TEST(NetSlave, ADuplicateAnswerIsDiscardedAndAWrongSizeFails)
{
    TScriptedServer server([](const std::string& line, int) {
        if (line == CmdToHex(cmdProbeCached))
            return line + VERSION_BLOCK;  // eight bytes where one is due
        return Answer(line) + Answer(line);
    });
    TConnectedSlave client(server.Port());
    const TCmdResult version = client.Slave.Request(cmdGetProtocolVersion);
    EXPECT_TRUE(version.Ok);
    EXPECT_EQ(version.Value64, 100000002);
    {
        std::lock_guard lock(client.Slave.EngineLock());
        std::string frame;
        ASSERT_EQ(client.Slave.Cache().Lookup(cmdGetProtocolVersion, frame), TCmdCache::TLookup::Valid);
        EXPECT_EQ(frame, "01001002" + VERSION_BLOCK + std::string(1, '\0'));  // one frame only
    }
    const TCmdResult cycle = client.Slave.Request(cmdGetLifepingCycle);
    EXPECT_TRUE(cycle.Ok);
    EXPECT_EQ(cycle.Value, 300000u);
    const TCmdResult probe = client.Slave.Request(cmdProbeCached);
    EXPECT_FALSE(probe.Ok);
    EXPECT_FALSE(probe.Failed);
}

// Each request has its own result: a later request does not change an earlier one's (two
// host threads may share a client object).
TEST(NetSlave, AResultStaysAsItWasAfterTheNextRequest)
{
    TScriptedServer server([](const std::string& line, int) { return Answer(line); });
    TConnectedSlave client(server.Port());
    const TCmdResult& version = client.Slave.Request(cmdGetProtocolVersion);
    const TCmdResult& cycle = client.Slave.Request(cmdGetLifepingCycle);
    EXPECT_TRUE(client.Slave.Request(cmdPing).Ok);
    EXPECT_EQ(version.Kind, 4);
    EXPECT_EQ(version.Value64, 100000002);
    EXPECT_EQ(cycle.Kind, 2);
    EXPECT_EQ(cycle.Value, 300000u);
}

TEST(NetSlave, ABlockBehindTheEchoIsCompletedFromTheConnectionOrFails)
{
    // The echo comes first, its block a little later: the frame is completed.
    TScriptedServer late([](const std::string& line, int) { return line + SCRIPT_PAUSE + CYCLE_BLOCK; });
    TConnectedSlave patient(late.Port());
    const TCmdResult& cycle = patient.Slave.Request(cmdGetLifepingCycle);
    EXPECT_TRUE(cycle.Ok);
    EXPECT_EQ(cycle.Value, 300000u);

    // The length byte never comes: the exchange failed.
    TScriptedServer mute([](const std::string& line, int) { return line; });
    TConnectedSlave client(mute.Port());
    client.Slave.SetReadTimeout(200);
    const TCmdResult& result = client.Slave.Request(cmdGetLifepingCycle);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Failed);
}

TEST(NetSlave, CachedAnswersServeForAnHourAndALoginClearsThem)
{
    TScriptedServer server([](const std::string& line, int) { return Answer(line); });
    TConnectedSlave client(server.Port());
    TVANT_TSlave& slave = client.Slave;

    EXPECT_EQ(slave.Request(cmdGetProtocolVersion).Value64, 100000002);
    EXPECT_EQ(slave.Request(cmdGetProtocolVersion).Value64, 100000002);
    EXPECT_EQ(slave.Request(cmdGetLifepingCycle).Value, 300000u);
    EXPECT_EQ(slave.Request(cmdGetLifepingCycle).Value, 300000u);
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"01001002", "02001102"}));

    // An hour later the entry is expired and the query goes out again.
    {
        std::lock_guard lock(slave.EngineLock());
        std::string frame;
        ASSERT_EQ(slave.Cache().Lookup(cmdGetProtocolVersion, frame), TCmdCache::TLookup::Valid);
        EXPECT_EQ(frame, "01001002" + VERSION_BLOCK + std::string(1, '\0'));
        slave.Cache().Store(cmdGetProtocolVersion, frame, GetTickCount() - 3600000u);
    }
    EXPECT_TRUE(slave.Request(cmdGetProtocolVersion).Ok);
    EXPECT_EQ(server.Lines().size(), 3u);

    slave.ClearCache();  // as every login does
    EXPECT_TRUE(slave.Request(cmdGetProtocolVersion).Ok);
    EXPECT_EQ(server.Lines().size(), 4u);

    // A cached frame of the wrong size fails the request and empties the cache.
    {
        std::lock_guard lock(slave.EngineLock());
        slave.Cache().Store(cmdGetProtocolVersion,
                            "01001002\x04"
                            "abcd"
                                + std::string(1, '\0'));
    }
    EXPECT_FALSE(slave.Request(cmdGetProtocolVersion).Ok);
    {
        std::lock_guard lock(slave.EngineLock());
        EXPECT_EQ(slave.Cache().Count(), 0u);
    }
    EXPECT_EQ(server.Lines().size(), 4u);
    EXPECT_TRUE(slave.Request(cmdGetProtocolVersion).Ok);
    EXPECT_EQ(server.Lines().size(), 5u);
}

TEST(NetSlave, LoginTextsTravelAsBlocksWithTheirNul)
{
    TScriptedServer server([](const std::string& line, int) { return Answer(line); });
    TConnectedSlave client(server.Port());
    EXPECT_TRUE(client.Slave.SendCommandText(cmdLoginUser, ""));
    EXPECT_TRUE(client.Slave.SendCommandText(cmdLoginAppID, std::string(254, 'i')));
    EXPECT_FALSE(client.Slave.SendCommandText(cmdLoginAppVersion, std::string(255, 'v')));
    EXPECT_TRUE(client.Slave.SendCommandText(cmdLifeping, "ignored"));
    const std::string expected = "01000004\r\n" + std::string("\x01\0", 2) + "03000004\r\n" + "\xFF"
                                 + std::string(254, 'i') + std::string(1, '\0') + "20000004\r\n";
    EXPECT_TRUE(WaitUntil([&] { return server.Received() == expected; }, 2000));
    EXPECT_EQ(server.Received(), expected);  // the refused text sent nothing, not even its line
}

TEST(NetSlave, ALostConnectionFailsAndNoConnectionIsNotOk)
{
    TVANT_TSlave never;
    EXPECT_FALSE(never.Request(cmdPing).Ok);
    EXPECT_FALSE(never.Request(cmdPing).Failed);
    EXPECT_FALSE(never.SendCommandText(cmdLifeping, ""));

    TScriptedServer server([](const std::string& line, int) { return Answer(line); });
    TConnectedSlave client(server.Port());
    EXPECT_TRUE(client.Slave.Request(cmdPing).Ok);
    server.CloseClients();
    ASSERT_TRUE(WaitUntil([&] { return !client.Slave.Connected(); }, 2000));
    const TCmdResult& result = client.Slave.Request(cmdPing);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Failed);
    EXPECT_FALSE(client.Slave.SendCommandText(cmdLifeping, ""));
}

TEST(NetSlave, HeartbeatSenderSendsOneLifepingPerCycle)
{
    TScriptedServer server([](const std::string& line, int) { return Answer(line); });
    TConnectedSlave client(server.Port());
    TVitalProof proof(&client.Slave);
    proof.SetInterval(100);
    proof.Resume();
    proof.StartCycle();
    EXPECT_TRUE(WaitUntil([&] { return server.Lines().size() >= 3; }, 2000));
    proof.StopCycle();
    SleepMs(50);
    const size_t sent = server.Lines().size();
    SleepMs(300);
    EXPECT_EQ(server.Lines().size(), sent);
    for (const std::string& line : server.Lines())
        EXPECT_EQ(line, "20000004");
}

TEST(GuiSlave, AWaitOnTheGuiThreadKeepsEventsFlowing)
{
    GuiApp();
    TScriptedServer server([](const std::string&, int) { return std::string(); });
    TConnectedSlave client(server.Port());
    client.Slave.SetReadTimeout(100);
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(20);
    EXPECT_FALSE(client.Slave.Request(cmdPing).Ok);  // six waits of 100 ms
    EXPECT_GE(fired, 10);
}
