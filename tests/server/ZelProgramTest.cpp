// The server program as a whole, run as child processes in the test's network: a second
// server in the same network reports the first one and ends; the session's end ends it in
// order whatever is open.
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/RawPeer.h"
#include "tests/hostkit/ProgramKit.h"
#include "tests/server/ServerTestSupport.h"

#include "platform/ComBase.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zel::ComPtr;
using zeltest::ReadFile;

class GuiZelProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A network with a broadcast-capable interface, so that the two servers see each other.
        zeltest::Network();
        // The program and its library in a folder of their own: the settings file is written
        // beside the program.
        for (const char* file : {"ZEL", "libKORA.so"})
            fs::copy_file(fs::path(ZEL_BIN_DIR) / file, Dir / file);
    }

    void Start(QProcess& process, const std::string& logName)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ZEL_AUTO_ANSWER", "1");
        process.setProcessEnvironment(environment);
        process.setProgram(QString::fromStdString(Dir / "ZEL"));
        process.setArguments({QString::fromStdString("/l" + Dir / logName)});
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    bool WaitForLog(const std::string& logName, const std::string& text, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (ReadFile(Dir / logName).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    zeltest::TTempDir Dir{"zel-program"};
};

TEST_F(GuiZelProgram, ASecondServerReportsTheFirstAndEnds)
{
    QProcess first;
    Start(first, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "Server ready.", 30000)) << ReadFile(Dir / "first.log");

    QProcess second;
    Start(second, "second.log");
    const bool ended = second.waitForFinished(30000);
    const std::string errors = second.readAllStandardError().toStdString();
    first.terminate();
    first.waitForFinished(5000);
    ASSERT_TRUE(ended) << errors;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(errors.find("ZEL box (Error) ZEL: Fault: Another server is already startet!"), std::string::npos)
        << errors;

    // The units start in their order and end in reverse: the log book's start line, the
    // debug unit's line, the window's lines, then the stop line.
    const std::string log = ReadFile(Dir / "second.log");
    const size_t start = log.find("start:" + Dir / "ZEL");
    const size_t dbg = log.find("Initialization dbg");
    const size_t fault = log.find("Fault: Another server is already startet!");
    const size_t stop = log.rfind("stop:" + Dir / "ZEL");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(start, dbg) << log;
    EXPECT_LT(dbg, log.find("Server loading.")) << log;
    EXPECT_LT(dbg, fault) << log;
    EXPECT_NE(stop, std::string::npos) << log;
    EXPECT_LT(fault, stop) << log;
    EXPECT_EQ(log.find("Server ready."), std::string::npos) << log;
    // The settings bootstrap wrote the settings file at the end.
    EXPECT_NE(ReadFile(Dir / "ZEL.ini").find("[MISC]"), std::string::npos);
}

// A bare peer on the server's command port, from the peer namespace; null when the connect
// failed.
std::unique_ptr<zeltest::TRawPeer> PeerClient()
{
    auto client = std::make_unique<zeltest::TRawPeer>();
    bool connected = false;
    zeltest::Network().Peer->Run([&] { connected = client->Connect(zeltest::LOCAL_IP, 32095); });
    return connected ? std::move(client) : nullptr;
}

// The server's log line once it has taken a peer's connection.
std::string ConnectedLine(const zeltest::TRawPeer& peer)
{
    return "Peer " + std::string(zeltest::PEER_IP) + ":" + std::to_string(peer.LocalPort()) + " connected";
}

// The session's end (SIGTERM from a service manager or a logout, SIGINT from a terminal)
// cannot be refused: the program ends in order whatever is open.
class GuiZelSessionEnd : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        zeltest::Network();
        Zel = std::make_unique<zeltest::TProgramRun>("ZEL");
    }
    void TearDown() override { Zel.reset(); }

    // Ends the program with the test's signal and checks the end of its units.
    void ExpectAnOrderlyEnd()
    {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Zel->SignalAndWait(GetParam(), 5000)) << Zel->Errors();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(Zel->Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Zel->Process().exitCode(), 0) << Zel->Errors();
        const std::string log = Zel->Log();
        EXPECT_NE(log.find("stop:" + Zel->ProgramPath()), std::string::npos) << log;
        EXPECT_NE(Zel->Settings().find("[MISC]\r\nVersion="), std::string::npos) << Zel->Settings();
    }

    std::unique_ptr<zeltest::TProgramRun> Zel;
};

TEST_P(GuiZelSessionEnd, StopsTheServerAndClosesTheClientsConnections)
{
    ASSERT_TRUE(Zel->Start());
    ASSERT_TRUE(Zel->WaitLog("Server ready.", 30000)) << Zel->Log();
    // A client of the library, found by discovery from the peer namespace, and a bare peer.
    zeltest::TKoraLibrary kora(ZEL_BIN_DIR "/libKORA.so");
    ASSERT_TRUE(kora.Loaded());
    ComPtr<IVantClient> client;
    int32_t connected = -1;
    zeltest::Network().Peer->Run([&] {
        kora.ClientItf(client.Put());
        client->SetAppID(u"PN");
        connected = client->Connect();
    });
    ASSERT_EQ(connected, 0);
    const auto peer = PeerClient();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(Zel->WaitLog(ConnectedLine(*peer), 10000));

    ExpectAnOrderlyEnd();
    // The peers were told by their connection's close, not by a reset.
    EXPECT_TRUE(peer->WaitClosed(2000));
    EXPECT_EQ(peer->CloseError(), 0);
    client->Disconnect();
}

TEST_P(GuiZelSessionEnd, EndsWithAStartFailureBoxOpen)
{
    // The command port is taken: the start fails and its box waits for the operator.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(32095);
    const int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_TRUE(Zel->Start());
    EXPECT_TRUE(Zel->WaitReport("agent: shown QMessageBox Fault: TCP Server could not start!", 30000)) << Zel->Errors();
    ExpectAnOrderlyEnd();
    close(holder);
}

TEST_P(GuiZelSessionEnd, EndsWithTheClientsStillConnectedBoxOpen)
{
    ASSERT_TRUE(Zel->Start());
    ASSERT_TRUE(Zel->WaitLog("Server ready.", 30000)) << Zel->Log();
    const auto peer = PeerClient();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(Zel->WaitLog(ConnectedLine(*peer), 10000));
    // The close box is refused while a client is connected, with a warning that stays open.
    Zel->Send("close");
    ASSERT_TRUE(Zel->WaitReport("agent: shown QMessageBox There are still clients connected!", 10000)) << Zel->Errors();
    ExpectAnOrderlyEnd();
    EXPECT_TRUE(peer->WaitClosed(2000));
    EXPECT_EQ(peer->CloseError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, GuiZelSessionEnd, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace

// A settings file written by hand (no settings header) does not load: it is moved aside at
// start, named with its new name in the log view before the start sequence (the view's line
// is the log book's one line), and the save at the end writes a new file beside it.
TEST(GuiZelSettingsFile, AFileThatDoesNotLoadIsMovedAsideAndNamed)
{
    zeltest::Network();
    const std::string foreign = "[CONNECTION]\nBindPort=32095\n";
    zeltest::TProgramRun zel("ZEL");
    zel.WriteFile("ZEL.ini", foreign);
    ASSERT_TRUE(zel.Start());
    ASSERT_TRUE(zel.WaitLog("Server ready.", 30000)) << zel.Log();
    zel.Send("close");
    ASSERT_TRUE(zel.Process().waitForFinished(10000)) << zel.Errors();

    const std::string notice = "Settings file \"" + zel.FilePath("ZEL.ini") + "\" did not load and was moved to \""
                               + zel.FilePath("ZEL.ini.unreadable") + "\"; the defaults are used";
    const std::string log = zel.Log();
    const size_t at = log.find(notice);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(notice, at + 1), std::string::npos) << log;
    EXPECT_LT(log.find("Loading settings"), at) << log;
    EXPECT_LT(at, log.find("Server ready.")) << log;
    EXPECT_EQ(ReadFile(zel.FilePath("ZEL.ini.unreadable")), foreign);
    EXPECT_EQ(zel.Settings().rfind("[RIMA", 0), 0u) << zel.Settings();
    EXPECT_NE(zel.Settings().find("[MISC]\r\nVersion="), std::string::npos) << zel.Settings();
}
