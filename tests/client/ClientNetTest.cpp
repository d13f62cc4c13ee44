// The client window with the real library: its client object finds a server object that
// runs in a host program of its own in the peer namespace (192.168.77.2), logs in, and
// the server lists it; the loop test and the multi-access test against that server.
#include "tests/client/ClientTestKit.h"

#include "client/CLI_FormEnterAdress.h"
#include "client/CLI_Makro.h"
#include "hostkit/KORA_Interface.h"

#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"

#include <QLineEdit>
#include <QSpinBox>

#include <cctype>
#include <set>

using namespace zel;
using namespace zeltest;

namespace {

// This is the server address the client is expected to report, and 32095 is also the port given in
// the Connect to dialog below.
const std::string SERVER_ADDRESS = std::string(PEER_IP) + ":32095";

class GuiClientNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        Network();
        SetClientSource(nullptr);  // the library binding
        // Every test here needs the real library; without it each test stops at this point.
        ASSERT_TRUE(LoadKoraDll()) << "libKORA.so beside the program";
        RegIni = std::make_unique<TReginiObj>();
    }
    void TearDown() override
    {
        // The window is destroyed first. The settings object is dropped only after the
        // multi-access threads have ended or the wait has timed out.
        Form.reset();
        EXPECT_TRUE(WaitMultiAccessThreads(60000));
        RegIni.reset();
    }

    void StartServer()
    {
        Server = StartServerHost();
        // A failure recorded while starting the host ends the test here, since every later step
        // needs the server.
        ASSERT_FALSE(HasFailure()) << "the server host did not start";
    }

    TFormClient& Show()
    {
        Form = std::make_unique<TFormClient>();
        Form->show();
        return *Form;
    }
    // findChild gives null when the window has no action of that name.
    QAction* Action(const char* name) { return Form->findChild<QAction*>(name); }

    // The client peers the server reported as connected. (Its client-list reports come at
    // most every 100 ms and need not show a client that came and went in between.)
    std::set<std::string> ConnectedPeers() const
    {
        std::set<std::string> peers;
        // A line "LOG 0 Peer <local ip>:<port> connected" yields "<local ip>:<port>", and the set
        // keeps a peer reported twice only once.
        const std::string lead = "LOG 0 Peer ";
        const std::string prefix = lead + LOCAL_IP + ":";
        const std::string suffix = " connected";
        for (const std::string& line : Server->Lines()) {
            // rfind at position 0 tests the start only. The size check keeps the suffix compare's
            // offset from going below zero, as a line of only the suffix is too short.
            if (line.rfind(prefix, 0) == 0 && line.size() > suffix.size()
                && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                peers.insert(line.substr(lead.size(), line.size() - lead.size() - suffix.size()));
        }
        return peers;
    }
    bool WaitList(const std::string& prefix, size_t from = 0)
    {
        // A result below 0 counts as no matching line from index from within 10000 ms.
        return Server->WaitLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 10000, from) >= 0;
    }

    std::unique_ptr<THostProcess> Server;
    std::unique_ptr<TFormClient> Form;
};

std::vector<std::string> After(const std::vector<std::string>& lines, const std::string& from)
{
    // Returns the lines after the first one equal to from, or none when from is absent; for
    // example, {a, b, c} after b gives {c}.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == from)
            return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
    return {};
}

}  // namespace

TEST_F(GuiClientNet, ReportConnectConnectToAndDisconnect)
{
    StartServer();
    RegIni->WriteValue("CLIENT", "DebugLevel", 1, false);
    TFormClient& form = Show();
    ASSERT_NE(form.Client(), nullptr) << "libKORA.so is bound beside the program";

    // The start report, in order.
    std::vector<std::string> lines = MemoLines(form);
    std::vector<std::string> interfaces;
    // The expected end of the start report is built from this same interface list.
    ListNetInterfaces(interfaces, 3);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[2], "Local KORP . . . .: V1.0.0.2");
    EXPECT_EQ(lines[3].rfind("Me . . . . . . . .: ", 0), 0u);
    EXPECT_EQ(lines[6], "ArpMask  . . . . .: 0xFFFFFF00");
    EXPECT_EQ(lines[7], "ArpcPort . . . . .: 32096");
    EXPECT_EQ(lines[8], std::string("ArpcBroadcast adress:  ") + BROADCAST_IP);
    std::vector<std::string> tail{"Interface count  . .:" + std::to_string(interfaces.size()) + ":"};
    tail.insert(tail.end(), interfaces.begin(), interfaces.end());
    tail.push_back("ZEL Client ready.");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()), tail);

    // Connect by discovery.
    Action("acKoraConnect")->trigger();
    // Lets queued events run before the memo is read.
    QCoreApplication::processEvents();
    lines = After(MemoLines(form), "Connecting to server...");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Client connected."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Remote KORP V1.0.0.2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Svr IP :" + SERVER_ADDRESS), lines.end());
    EXPECT_EQ(form.findChild<QLineEdit*>("edSvrAdress")->text().toStdString(), SERVER_ADDRESS);
    // The library's lines of kind 1 are shown at debug level 1, in silver.
    const std::string found = "1:Server found at >" + SERVER_ADDRESS + "<";
    // This library line may come after the connect report, so it is waited for with a limit of
    // 2000 ms.
    EXPECT_TRUE(WaitUntil([&] { return HasLine(form, found); }, 2000));
    EXPECT_EQ(LineColour(form, found), 0xC0C0C0);
    EXPECT_TRUE(HasLine(form, "1:Proof cycle 10 retreived"));
    // Waits for the server host's list line that names the local address.
    EXPECT_TRUE(WaitList("LIST 1 1 " + std::string(LOCAL_IP) + ":"));
    EXPECT_TRUE(Action("acKoraDisconnect")->isEnabled());
    EXPECT_FALSE(Action("acKoraConnect")->isEnabled());

    // Only lines written after this mark count, so an earlier LIST line cannot satisfy the wait.
    size_t mark = Server->LineCount();
    Action("acKoraDisconnect")->trigger();
    EXPECT_EQ(MemoLines(form).back(), "Client disconnected.");
    EXPECT_TRUE(WaitList("LIST 0 0", mark));

    // Connect to... through the dialog.
    TModalAnswers answers;
    // Runs on the Connect to dialog when it opens modally: it fills host and port and presses OK.
    answers.Then([](QWidget* w) {
        w->findChild<QLineEdit*>("edHost")->setText(PEER_IP);
        w->findChild<QSpinBox*>("sedPort")->setValue(32095);
        w->findChild<QPushButton*>("OKBtn")->click();
    });
    mark = Server->LineCount();
    Action("acKoraConnectTo")->trigger();
    // Unless the dialog appeared and used the answer, there is no connection to check.
    ASSERT_TRUE(answers.AllUsed());
    lines = After(MemoLines(form), "Connecting to server >" + SERVER_ADDRESS + "<");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Client connected."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Svr IP :" + SERVER_ADDRESS), lines.end());
    EXPECT_TRUE(WaitList("LIST 1 1 " + std::string(LOCAL_IP) + ":", mark));

    // Closing the window closes the connection.
    mark = Server->LineCount();
    // close returns true only when the window accepted the close.
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(WaitList("LIST 0 0", mark));
}

// No server host is started here, so discovery fails and the error is the last line.
TEST_F(GuiClientNet, NoServer)
{
    TFormClient& form = Show();
    ASSERT_NE(form.Client(), nullptr);
    Action("acKoraConnect")->trigger();
    const std::vector<std::string> lines = MemoLines(form);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Client failed connecting!");
    EXPECT_EQ(lines.back(), "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS");
    EXPECT_TRUE(Action("acKoraConnect")->isEnabled());
    EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
}

TEST_F(GuiClientNet, LoopTestRunsUntilStop)
{
    StartServer();
    TFormClient& form = Show();
    TModalAnswers answers;
    // The first box is answered Yes and the second Ok; the text of the last box is checked below.
    answers.Box(QMessageBox::Yes);
    answers.Box(QMessageBox::Ok);
    QTimer stopper;
    // Polls every 10 ms while the test runs modally and stops it once run 2 has finished, so at
    // least two reconnects are expected.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (HasLine(form, "Run 2 finished") && form.TestRunning())
            Action("acTestcaseSTOP")->trigger();
    });
    stopper.start(10);
    Action("acTestcase")->trigger();
    ASSERT_TRUE(answers.AllUsed());

    const std::vector<std::string> lines = MemoLines(form);
    EXPECT_GE(CountLinesContaining(form, "Successfully reconnected"), 2);
    EXPECT_EQ(CountLinesContaining(form, "Could not reconnect"), 0);
    EXPECT_GE(CountLinesContaining(form, "Remote KORP V1.0.0.2"), 2);
    EXPECT_TRUE(HasLine(form, "STOPPED BY USER"));
    EXPECT_TRUE(HasLine(form, "0 total reconnection faults"));
    EXPECT_EQ(lines.back(), "Final disconnect.");
    EXPECT_NE(answers.Texts.back().find("NOT ALL SETS PROCESSED"), std::string::npos);
    EXPECT_FALSE(form.Client()->IsConnected());
}

TEST_F(GuiClientNet, MultiAccessTestIsListedByTheServer)
{
    StartServer();
    TFormClient& form = Show();
    Action("acZelMultiAccessTest")->trigger();
    // All 50 threads must report finished within 90000 ms; on failure the message shows how many
    // did.
    ASSERT_TRUE(WaitUntil([&] { return CountLinesContaining(form, " finished.") == 50; }, 90000))
        << CountLinesContaining(form, " finished.");
    ASSERT_TRUE(WaitMultiAccessThreads(30000));
    QCoreApplication::processEvents();
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const std::string prefix = "Multi access thread " + std::to_string(i);
        // Each thread's start line and finished line must appear exactly once.
        EXPECT_EQ(CountLinesContaining(form, ")" + prefix + ": IP " + std::string(PEER_IP) + ", Port 32095"), 1);
        EXPECT_EQ(CountLinesContaining(form, ")" + prefix + " finished."), 1);
    }
    // Every thread's client was served; they are all gone from the list at the end.
    EXPECT_TRUE(WaitUntil([&] { return ConnectedPeers().size() >= 50; }, 10000)) << ConnectedPeers().size();
    // The search starts at the last line already present, so a final "LIST 0 0 " written before
    // this call also counts.
    EXPECT_TRUE(Server->WaitLine([](const std::string& l) { return l == "LIST 0 0 "; }, 15000, Server->LineCount() - 1)
                >= 0);
}
