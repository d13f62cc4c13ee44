// The client program as a whole, run as a child process in the test's network with a server
// host in the peer namespace: the session's end (SIGTERM, SIGINT) ends it in order whatever
// is open or running, and its connection is closed at the server.
#include "tests/client/ClientTestKit.h"
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"
#include "tests/hostkit/ProgramKit.h"

#include "platform/UdpSocket.h"

#include "include/KORA_TLB.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace zeltest;

namespace {

class GuiClientSessionEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        Network();
        Server = StartServerHost();
        ASSERT_FALSE(HasFailure()) << "the server host did not start";

        Client = std::make_unique<TProgramRun>("ZEL_Client");
        ASSERT_TRUE(Client->Start());
        ASSERT_TRUE(Client->WaitReport("agent: shown zel::TFormClient", 10000)) << Client->Errors();
        Client->Send("trigger acKoraConnect");
        ASSERT_TRUE(Client->WaitReport("agent: done trigger acKoraConnect", 30000)) << Client->Errors();
        ASSERT_GE(Server->WaitPrefix("LIST 1 1", 10000), 0);
    }
    void TearDown() override
    {
        Client.reset();
        Server.reset();
    }

    // Ends the program with the test's signal and checks the end of its units and of its
    // connection: the server's last list is empty (a connect under way when the signal
    // came may have ended before it reached the server).
    void ExpectAnOrderlyEnd(int signal)
    {
        ASSERT_TRUE(Client->SignalAndWait(signal, 5000)) << Client->Errors();
        EXPECT_EQ(Client->Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Client->Process().exitCode(), 0) << Client->Errors();
        const std::string log = Client->Log();
        EXPECT_NE(log.find("stop:" + Client->ProgramPath()), std::string::npos) << log;
        EXPECT_NE(Client->Settings().find("[MISC]\r\nVersion="), std::string::npos) << Client->Settings();
        EXPECT_TRUE(WaitLastList("LIST 0 0", 5000)) << LastList();
    }

    std::string LastList() const
    {
        const std::vector<std::string> lines = Server->Lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->rfind("LIST ", 0) == 0)
                return *line;
        }
        return std::string();
    }
    bool WaitLastList(const std::string& prefix, int timeoutMs) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (LastList().rfind(prefix, 0) != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<THostProcess> Server;
    std::unique_ptr<TProgramRun> Client;
};

TEST_P(GuiClientSessionEnd, EndsWithABoxOpen)
{
    // The loop test's question waits for an answer.
    Client->Send("trigger acTestcase");
    ASSERT_TRUE(Client->WaitReport("agent: shown QMessageBox Deze test", 10000)) << Client->Errors();
    ExpectAnOrderlyEnd(GetParam());
}

TEST_P(GuiClientSessionEnd, EndsWhileTheLoopTestRuns)
{
    Client->Send("trigger acTestcase");
    ASSERT_TRUE(Client->WaitReport("agent: shown QMessageBox Deze test", 10000)) << Client->Errors();
    Client->Send("click Yes");
    ASSERT_TRUE(Client->WaitReport("agent: done click Yes", 5000));
    // Busy in the test's runs: a channel loss and a reconnect at the server.
    ASSERT_GE(Server->WaitPrefix("LOG 0 Peer ", 10000, Server->LineCount()), 0);
    ExpectAnOrderlyEnd(GetParam());
}

std::string SignalName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
}

INSTANTIATE_TEST_SUITE_P(Signals, GuiClientSessionEnd, ::testing::Values(SIGTERM, SIGINT), SignalName);

// No server on the network: a connect searches for seconds (three discovery queries, each
// with its wait for an answer and a pause). The signal ends the search and the program at once.
class GuiClientSignalDuringConnect : public ::testing::TestWithParam<int> {};

TEST_P(GuiClientSignalDuringConnect, EndsAtOnce)
{
    Network();
    // Where a server would listen for the queries.
    zel::TUdpSocket listener;
    Network().Peer->Run([&] { listener.Bind("", KORA_ARP_SERVER_PORT); });
    TProgramRun client("ZEL_Client");
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitReport("agent: shown zel::TFormClient", 10000)) << client.Errors();
    client.Send("trigger acKoraConnect");
    char query[128];
    ASSERT_GT(listener.ReceiveFrom(query, sizeof query, 10000), 0) << "the connect did not search";

    ASSERT_TRUE(client.SignalAndWait(GetParam(), 10000)) << client.Errors();
    // A search that ran on after the signal would have asked again (three queries, with a
    // wait and a pause before each next one); the program ended before asking a second time.
    EXPECT_LT(listener.TryReceiveFrom(query, sizeof query), 0) << "the search went on after the signal";
    EXPECT_EQ(client.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.Process().exitCode(), 0) << client.Errors();
    EXPECT_NE(client.Log().find("stop:" + client.ProgramPath()), std::string::npos) << client.Log();
    EXPECT_NE(client.Settings().find("[MISC]\r\nVersion="), std::string::npos) << client.Settings();
}

INSTANTIATE_TEST_SUITE_P(Signals, GuiClientSignalDuringConnect, ::testing::Values(SIGTERM, SIGINT), SignalName);

}  // namespace

// A settings file of another program does not load: it is moved aside at start, the start
// report names both files before "ZEL Client ready." (the window test shows where), the log
// book has one line, and the end writes a new settings file beside it.
TEST(GuiClientSettingsFile, AFileThatDoesNotLoadIsMovedAsideAndNamed)
{
    const std::string foreign = "# another program's\nserver = 10.63.4.1\n";
    TProgramRun client("ZEL_Client");
    client.WriteFile("ZEL_Client.ini", foreign);
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitReport("agent: shown zel::TFormClient", 10000)) << client.Errors();
    client.Send("close");
    ASSERT_TRUE(client.Process().waitForFinished(10000)) << client.Errors();

    const std::string notice = "Settings file \"" + client.FilePath("ZEL_Client.ini")
                               + "\" did not load and was moved to \"" + client.FilePath("ZEL_Client.ini.unreadable")
                               + "\"; the defaults are used";
    const std::string log = client.Log();
    const size_t at = log.find(notice);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(notice, at + 1), std::string::npos) << log;
    EXPECT_EQ(ReadFile(client.FilePath("ZEL_Client.ini.unreadable")), foreign);
    EXPECT_EQ(client.Settings().rfind("[RIMA", 0), 0u) << client.Settings();
    EXPECT_NE(client.Settings().find("[MISC]\r\nVersion="), std::string::npos) << client.Settings();
}
