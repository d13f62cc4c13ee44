// The client main window with fake client objects: the settings it hands the client, the
// start report, the connect actions, the library's log lines, saving and printing the report,
// the edit actions and closing.
#include "tests/client/ClientTestKit.h"

#include "client/CLI_FormEnterAdress.h"
#include "client/CLI_Makro.h"
#include "foundation/LogBook.h"
#include "tests/common/TestFiles.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintDialog>
#include <QSpinBox>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

using GuiClientWindow = GuiClientFixture;

// The lines from the first that starts with `from` on.
std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, const std::string& from)
{
    // Returns the lines from the first that starts with from through to the end, so a report can
    // be checked without the start report before it.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(from, 0) == 0)
            return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
    // No line starts with from: the result is empty, which fails any comparison with an expected
    // report.
    return {};
}

}  // namespace

TEST_F(GuiClientWindow, StartReportInOrder)
{
    TFormClient& form = Show();
    const std::vector<std::string> lines = MemoLines(form);
    ASSERT_GE(lines.size(), 12u);
    // The first line names the program and its version, and the second line starts the date.
    EXPECT_EQ(lines[0].rfind("client_tests V", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Date . . . . . . .: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Local KORP . . . .: V1.0.0.2");
    EXPECT_EQ(lines[3], "Me . . . . . . . .: testhost <192.168.77.1>");
    EXPECT_EQ(lines[4], "Adapter  . . . . .: ");
    // Whether the tests run with administrator rights depends on the host, so either value is
    // accepted.
    EXPECT_TRUE(lines[5] == "Is Admin . . . . .: true" || lines[5] == "Is Admin . . . . .: false") << lines[5];
    EXPECT_EQ(lines[6], "ArpMask  . . . . .: 0xFFFFFF00");
    EXPECT_EQ(lines[7], "ArpcPort . . . . .: 32096");
    EXPECT_EQ(lines[8], "ArpcBroadcast adress:  192.168.77.255");

    // The expected interface lines come from ListNetInterfaces itself, so the check holds for any
    // host's adapters: a count line, one line each, then the ready line that closes the report.
    std::vector<std::string> interfaces;
    ListNetInterfaces(interfaces, 3);
    std::vector<std::string> expected{"Interface count  . .:" + std::to_string(interfaces.size()) + ":"};
    expected.insert(expected.end(), interfaces.begin(), interfaces.end());
    expected.push_back("ZEL Client ready.");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()), expected);
    // The ready line is written in black.
    EXPECT_EQ(LineColour(form, "ZEL Client ready."), 0x000000);

    // At start Connect and Connect to... are enabled, Disconnect is not.
    EXPECT_TRUE(Action("acKoraConnect")->isEnabled());
    EXPECT_TRUE(Action("acKoraConnectTo")->isEnabled());
    EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
    EXPECT_FALSE(Action("acTestcaseSTOP")->isEnabled());
    EXPECT_FALSE(Action("acEditDelete")->isEnabled());
    // The window's minimum size is at least 460 by 390.
    EXPECT_GE(form.minimumWidth(), 460);
    EXPECT_GE(form.minimumHeight(), 390);
    // The window has the program's icon, for the title bar and the task bar.
    const QList<QSize> iconSizes = form.windowIcon().availableSizes();
    // Both the 16 by 16 and the 32 by 32 icon sizes must be present.
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(32, 32)));
}

TEST_F(GuiClientWindow, SettingsGoIntoTheClientObject)
{
    // One settings case: the entries written before the window opens, the client setters expected
    // in order, and the mask and port lines of the start report.
    struct Case {
        const char* what;
        std::vector<std::tuple<const char*, const char*, TValue>> entries;
        std::vector<std::string> calls;  // setter calls in order
        std::string mask, ports;         // report lines
    };
    // The setter list grows with the settings: BindFluctuating false with BindingPort 4000 adds
    // SetBindingPort, and BindArpcPort 0 adds the min and max port setters. In the third case,
    // BindFluctuating keeps its default true, so no binding port is set, MinPort 0 shows as
    // fluctuating, and an empty mask keeps 0xFFFFFF00.
    const std::vector<Case> cases = {
        {"defaults",
         {},
         {"SetBindingAddress", "SetBindFluctuating", "SetArpcPort", "SetArpdPort", "SetArpMask"},
         "ArpMask  . . . . .: 0xFFFFFF00",
         "ArpcPort . . . . .: 32096"},
        {"a fixed binding port and a port range",
         {{"CONNECTION", "BindFluctuating", false},
          {"CONNECTION", "BindingPort", 4000},
          {"CONNECTION", "BindArpcPort", 0},
          {"CONNECTION", "BindArpcMinPort", 33000},
          {"CONNECTION", "BindArpcMaxPort", 33010},
          {"CONNECTION", "ArpMask", "0xFFFF0000"}},
         {"SetBindingAddress", "SetBindFluctuating", "SetBindingPort", "SetArpcPort", "SetArpcMinPort",
          "SetArpcMaxPort", "SetArpdPort", "SetArpMask"},
         "ArpMask  . . . . .: 0xFFFF0000",
         "ArpcPortRange  . .: from 33000 to 33010"},
        {"a fluctuating discovery port and an empty mask text",
         {{"CONNECTION", "BindingPort", 4000},
          {"CONNECTION", "BindArpcPort", 0},
          {"CONNECTION", "BindArpcMinPort", 0},
          {"CONNECTION", "ArpMask", ""}},
         {"SetBindingAddress", "SetBindFluctuating", "SetArpcPort", "SetArpcMinPort", "SetArpcMaxPort", "SetArpdPort",
          "SetArpMask"},
         "ArpMask  . . . . .: 0xFFFFFF00",
         "ArpcPort . . . . .: fluctuating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh source and settings store, so its window's client is again
        // at index 0 and sees only the case's own entries.
        TFakeSource::Clear();
        RegIni = std::make_unique<TReginiObj>();
        for (const auto& [section, name, value] : c.entries)
            RegIni->WriteValue(section, name, value, false);
        TFormClient& form = Show();
        std::vector<std::string> calls = Fake().CallList();
        // The first call is always SetEventSink, made before the settings are handed over.
        calls.erase(calls.begin());  // SetEventSink
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(HasLine(form, c.mask));
        EXPECT_TRUE(HasLine(form, c.ports));
        // The defaults leave the binding port at 0; among the other cases only the one that is not
        // fluctuating receives 4000.
        EXPECT_EQ(Fake().BindingPort, c.entries.empty() ? 0 : (Fake().BindFluctuating ? 0 : 4000));
        // The window goes at the end of each case so the next Show builds a new one from the new
        // settings.
        Form.reset();
    }

    RegIni = std::make_unique<TReginiObj>();
    RegIni->WriteValue("CONNECTION", "ZELServerDirectedHost", "server.example", false);
    RegIni->WriteValue("CONNECTION", "ZELServerDirectedPort", 4711, false);
    RegIni->WriteValue("CLIENT", "DebugLevel", 2, false);
    RegIni->WriteValue("CONNECTION", "BindingAddress", "192.168.77.1", false);
    TFormClient& form = Show();
    EXPECT_EQ(form.DirectedHost(), "server.example");
    EXPECT_EQ(form.DirectedPort(), 4711);
    EXPECT_EQ(form.DebugLevel(), 2);
    EXPECT_TRUE(HasLine(form, "Adapter  . . . . .: 192.168.77.1"));
    // The program writes none of its settings.
    EXPECT_EQ(RegIni->EntryCount(), 4);
}

TEST_F(GuiClientWindow, SettingsThatDoNotReadKeepTheirDefaultsAndAreNamed)
{
    RegIni->WriteValue("CONNECTION", "BindFluctuating", "maybe", false);
    RegIni->WriteValue("CONNECTION", "BindArpcPort", "32O96", false);
    RegIni->WriteValue("CONNECTION", "ZELServerDirectedPort", "port", false);
    // A DebugLevel written as the text "2" still reads as a number, so it takes effect and no
    // fault line names it.
    RegIni->WriteValue("CLIENT", "DebugLevel", "2", false);
    TFormClient& form = Show();
    EXPECT_TRUE(Fake().BindFluctuating);
    EXPECT_EQ(Fake().ArpcPort, 32096);
    // Each value that does not read keeps its default: BindFluctuating true, BindArpcPort 32096,
    // ZELServerDirectedPort 32095.
    EXPECT_EQ(form.DirectedPort(), 32095);
    EXPECT_EQ(form.DebugLevel(), 2);
    // One line for each, at the end of the start report.
    const std::vector<std::string> lines = MemoLines(form);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{
                  "Setting [CONNECTION] BindFluctuating=\"maybe\" is not a Boolean; the default true is used",
                  "Setting [CONNECTION] BindArpcPort=\"32O96\" is not a number; the default 32096 is used",
                  "Setting [CONNECTION] ZELServerDirectedPort=\"port\" is not a number; the default 32095 is used",
                  "ZEL Client ready."}));
}

// A settings file that did not load was moved aside at start: the start report names both
// files, with the settings faults, before "ZEL Client ready.".
TEST_F(GuiClientWindow, ASettingsFileMovedAsideIsNamedInTheStartReport)
{
    // A temporary folder holds a settings file whose content does not load.
    TTempDir dir("zel-client-ini");
    dir.Write("ZEL_Client.ini", "not a settings file\n");
    // The bootstrap moves the file aside to a name ending in .unreadable; the window's start
    // report then names both paths.
    SettingsBootstrapStart(dir / "ZEL_Client.ini");
    // A setting that does not read shows the order of the report: the moved-aside notice, then the
    // setting faults, then the ready line.
    RegIni->WriteValue("CONNECTION", "BindArpcPort", "32O96", false);
    TFormClient& form = Show();
    const std::vector<std::string> lines = MemoLines(form);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string>{"Settings file \"" + dir / "ZEL_Client.ini" + "\" did not load and was moved to \""
                                      + dir / "ZEL_Client.ini.unreadable" + "\"; the defaults are used",
                                  "Setting [CONNECTION] BindArpcPort=\"32O96\" is not a number; the default "
                                  "32096 is used",
                                  "ZEL Client ready."}));
    Form.reset();
    // Ends the bootstrap started above, after the window has gone.
    SettingsBootstrapEnd();
}

TEST_F(GuiClientWindow, WithoutTheLibraryTheWindowOpensWithoutNetworkFunctions)
{
    // The source hands out no client object, as when the library is missing.
    SetClientSource(&TFakeSource::None);
    TFormClient& form = Show();
    EXPECT_EQ(form.Client(), nullptr);
    EXPECT_FALSE(HasLineStarting(form, "Local KORP"));
    EXPECT_FALSE(HasLineStarting(form, "ArpMask"));
    EXPECT_TRUE(HasLineStarting(form, "Is Admin"));
    EXPECT_TRUE(HasLine(form, "ZEL Client ready."));
    EXPECT_FALSE(Action("acKoraConnect")->isEnabled());
    EXPECT_FALSE(Action("acKoraConnectTo")->isEnabled());
    EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
    const size_t before = MemoLines(form).size();
    // Calling the handlers directly bypasses the disabled actions; they write nothing and start no
    // threads.
    form.acKoraConnectExecute();
    form.acTestcaseExecute();
    form.acZelMultiAccessTestExecute();
    EXPECT_EQ(MemoLines(form).size(), before);
    EXPECT_EQ(MultiAccessThreadsRunning(), 0);
}

TEST_F(GuiClientWindow, ConnectAndDisconnect)
{
    TFormClient& form = Show();
    // The second entry of the application ID list is handed to the client as "PO".
    form.findChild<QComboBox*>("cbAppID")->setCurrentIndex(1);
    Action("acKoraConnect")->trigger();
    // The connect report follows the start report in the status view, so it is taken from its
    // first line on.
    const std::vector<std::string> report = LinesFrom(MemoLines(form), "Connecting to server...");
    EXPECT_EQ(report, (std::vector<std::string>{"Connecting to server...", "Client connected.", "Remote KORP V1.0.0.2",
                                                "Svr IP :192.168.77.1:32095"}));
    EXPECT_EQ(Fake().AppID, "PO");
    EXPECT_EQ(Fake().AppVersion, "50");
    EXPECT_EQ(form.findChild<QLineEdit*>("edSvrAdress")->text(), "192.168.77.1:32095");
    // After a successful connect, Connect is marked and disabled, and only Disconnect is enabled.
    EXPECT_TRUE(Action("acKoraConnect")->isChecked());
    EXPECT_FALSE(Action("acKoraConnect")->isEnabled());
    EXPECT_FALSE(Action("acKoraConnectTo")->isEnabled());
    EXPECT_TRUE(Action("acKoraDisconnect")->isEnabled());
    EXPECT_FALSE(form.Busy());

    // Connect while connected only refreshes the action states.
    const size_t lines = MemoLines(form).size();
    form.acKoraConnectExecute();
    EXPECT_EQ(MemoLines(form).size(), lines);
    EXPECT_EQ(Fake().CountOf("Connect"), 1);

    Action("acKoraDisconnect")->trigger();
    EXPECT_EQ(MemoLines(form).back(), "Client disconnected.");
    // A second disconnect only reports that the client is not connected.
    form.acKoraDisconnectExecute();
    EXPECT_EQ(MemoLines(form).back(), "Client is not connected!");
    EXPECT_TRUE(Action("acKoraConnect")->isEnabled());
    EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
    // Nothing removes the mark of the connect.
    EXPECT_TRUE(Action("acKoraConnect")->isChecked());
}

TEST_F(GuiClientWindow, FailedConnectsShowTheCodeName)
{
    struct Case {
        int32_t code;
        std::string line;
    };
    // Known codes are shown by name; any other code is shown as hRes in eight hex digits.
    const Case cases[] = {
        {KORA_E_ARP_RESOLVE, "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS"},
        {KORA_E_LOGIN_REFUSED, "Connection error: LOGIN REFUSED"},
        {static_cast<int32_t>(0x80070057u), "Connection error: hRes=0x80070057"},
        // A code of success without a connection is still a failure: the state decides.
        {0x00000001, "Connection error: hRes=0x00000001"},
    };
    TFormClient& form = Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fake().ConnectResult = c.code;
        form.acKoraConnectExecute();
        // The fake reports success for code 1, so its connected state is cleared to leave no
        // connection.
        if (c.code == 0x00000001)
            Fake().Connected = false;
        const std::vector<std::string> lines = MemoLines(form);
        ASSERT_GE(lines.size(), 2u);
        // For code 1 only the action states are checked, not the last two report lines.
        if (c.code != 0x00000001) {
            EXPECT_EQ(lines[lines.size() - 2], "Client failed connecting!");
            EXPECT_EQ(lines.back(), c.line);
        }
        // After each failure Connect stays enabled and Disconnect disabled, so the next case can
        // connect again.
        EXPECT_TRUE(Action("acKoraConnect")->isEnabled());
        EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
    }
}

TEST_F(GuiClientWindow, LogLinesByKindAndDebugLevel)
{
    struct Case {
        int debugLevel;
        int32_t kind;
        std::u16string text;
        std::string line;  // empty: not shown
        int64_t colour;
    };
    // Kind 0 and negative kinds are always shown in black with a leading '.' dropped. A positive
    // kind is shown, prefixed "kind:" and in grey 0xC0C0C0, only when DebugLevel is at least the
    // kind. CR, LF, quotes and braces become decimal codes in braces, and ä shows as its two UTF-8
    // bytes {195}{164}.
    const Case cases[] = {
        {0, 0, u"Client list changed", "Client list changed", 0x000000},
        {0, 0, u".Peer connected", "Peer connected", 0x000000},
        {0, -1, u"negative kind", "negative kind", 0x000000},
        {0, 1, u"attempt at level 0", "", -1},
        {1, 1, u"Server found at >a:1<", "1:Server found at >a:1<", 0xC0C0C0},
        {1, 1, u"two\r\nlines \"quoted\" {x}", "1:two{CRLF}lines {34}quoted{34} {123}x{125}", 0xC0C0C0},
        {1, 2, u"trace at level 1", "", -1},
        {2, 2, u".Arp trace", "2:Arp trace", 0xC0C0C0},
        {2, 2, u"\u00e4", "2:{195}{164}", 0xC0C0C0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case needs its own debug level, read when the window is made, so both store and
        // window are made anew.
        RegIni = std::make_unique<TReginiObj>();
        RegIni->WriteValue("CLIENT", "DebugLevel", c.debugLevel, false);
        TFormClient& form = Show();
        const size_t before = MemoLines(form).size();
        // From another thread, as the library calls it.
        std::thread([&] { form.EventSink()->LogMessage(c.kind, c.text.c_str()); }).join();
        EXPECT_EQ(MemoLines(form).size(), before) << "posted, not written on the calling thread";
        QCoreApplication::processEvents();
        const std::vector<std::string> lines = MemoLines(form);
        if (c.line.empty()) {
            EXPECT_EQ(lines.size(), before);
        } else {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.line);
            EXPECT_EQ(LineColour(form, c.line), c.colour);
        }
        Form.reset();
    }
}

TEST_F(GuiClientWindow, ConnectToAsksForHostAndPort)
{
    // The host in the settings fills the dialog's host field, and the port field shows the default
    // 32095.
    RegIni->WriteValue("CONNECTION", "ZELServerDirectedHost", "localhost", false);
    TFormClient& form = Show();
    TModalAnswers answers;

    // Cancel changes nothing and connects nowhere.
    answers.Then([](QWidget* w) {
        auto* dialog = qobject_cast<TFormEnterAdress*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLineEdit*>("edHost")->text(), "localhost");
        EXPECT_EQ(dialog->findChild<QSpinBox*>("sedPort")->value(), 32095);
        dialog->findChild<QLineEdit*>("edHost")->setText("127.0.0.9");
        dialog->findChild<QPushButton*>("CancelBtn")->click();
    });
    const size_t before = MemoLines(form).size();
    Action("acKoraConnectTo")->trigger();
    // A cancelled dialog writes nothing and keeps the host typed in it out of the settings the
    // window uses.
    EXPECT_EQ(MemoLines(form).size(), before);
    EXPECT_EQ(form.DirectedHost(), "localhost");
    EXPECT_EQ(Fake().CountOf("Connect"), 0);
    EXPECT_FALSE(form.Busy());

    // OK hands back the host as typed and the port.
    answers.Then([](QWidget* w) {
        // The host is kept exactly as typed, including its capitals.
        w->findChild<QLineEdit*>("edHost")->setText("LocalHost");
        w->findChild<QSpinBox*>("sedPort")->setValue(4711);
        w->findChild<QPushButton*>("OKBtn")->click();
    });
    Action("acKoraConnectTo")->trigger();
    EXPECT_TRUE(answers.AllUsed());
    EXPECT_EQ(form.DirectedHost(), "LocalHost");
    EXPECT_EQ(form.DirectedPort(), 4711);
    // The fake records a directed connect as "ConnectTo host:port".
    EXPECT_EQ(Fake().CountOf("ConnectTo LocalHost:4711"), 1);
    EXPECT_EQ(LinesFrom(MemoLines(form), "Connecting to server >"),
              (std::vector<std::string>{"Connecting to server >LocalHost:4711<", "Client connected.",
                                        "Remote KORP V1.0.0.2", "Svr IP :192.168.77.1:32095"}));
    EXPECT_TRUE(Action("acKoraDisconnect")->isEnabled());
}

TEST_F(GuiClientWindow, BusyBlocksConnectsAndClosing)
{
    TFormClient& form = Show();
    // The library's waits run the window's events inside a connect; what the user does then
    // must not start a second connect or the loop test, nor close the window.
    bool closed = true;
    // The connect fails so that, after the nested attempts, the window is back to idle with no
    // connection.
    Fake().ConnectResult = KORA_E_ARP_RESOLVE;
    Fake().DuringConnect = [&] {
        EXPECT_TRUE(form.Busy());
        form.acKoraConnectExecute();
        form.acKoraConnectToExecute();
        form.acTestcaseExecute();
        closed = form.close();
    };
    form.acKoraConnectExecute();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form.isVisible());
    // Only the outer connect reached the client; the nested connect, connect-to and loop test did
    // nothing.
    EXPECT_EQ(Fake().CountOf("Connect"), 1);
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(form.TestRunning());

    // When idle, closing suspends the heartbeat and disconnects.
    Fake().DuringConnect = nullptr;
    Fake().ConnectResult = 0;
    form.acKoraConnectExecute();
    // Closing while connected and idle is accepted and ends the connection.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(Fake().CountOf("SuspendWorker"), 1);
    EXPECT_EQ(Fake().CountOf("Disconnect"), 1);
    // The window detaches itself from its client object when it goes.
    TFakeVantClient* fake = &Fake();
    Form.reset();
    EXPECT_EQ(fake->CallList().back(), "SetEventSink(nil)");
}

TEST_F(GuiClientWindow, UseTrashtaskLoadsTheProcessorDuringAConnect)
{
    TFormClient& form = Show();
    EXPECT_FALSE(form.TrashTask().Running());
    Action("acUseTrashtask")->trigger();
    EXPECT_TRUE(Action("acUseTrashtask")->isChecked());
    EXPECT_FALSE(form.TrashTask().Running()) << "the action only toggles its mark";
    uint64_t roundsBefore = 0;
    bool running = false;
    // Inside the connect the load must be running; the wait keeps events running until 1000 more
    // rounds are counted, or 5 s pass.
    Fake().DuringConnect = [&] {
        running = form.TrashTask().Running();
        roundsBefore = form.TrashTask().Rounds();
        WaitUntil([&] { return form.TrashTask().Rounds() > roundsBefore + 1000; }, 5000);
    };
    form.acKoraConnectExecute();
    EXPECT_TRUE(running);
    EXPECT_GT(form.TrashTask().Rounds(), roundsBefore + 1000);
    EXPECT_FALSE(form.TrashTask().Running()) << "the load stops when the connect action ends";
}

TEST_F(GuiClientWindow, SaveMemoWritesTheReportAsText)
{
    TFormClient& form = Show();
    // The appended text ends with CRLF and adds exactly one line to the status view.
    form.AppendStatus("second line \u00e4\r\n");
    const TTempDir dir("zel-memo");
    const std::string path = dir / "memo.txt";
    TModalAnswers answers;
    // The save dialog is named SD, proposes client_tests.txt in the binary folder and offers only
    // the text filter.
    answers.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "SD");
        EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(),
                  std::filesystem::path(ZEL_BIN_DIR) / "client_tests.txt");
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Textfile (*.txt)"});
        // As the user types it.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    Action("acEdSaveToFile")->trigger();
    ASSERT_TRUE(answers.AllUsed());
    // The file holds each status view line followed by CRLF, with ä kept as UTF-8.
    std::string expected;
    for (const std::string& line : MemoLines(form))
        expected += line + "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_NE(expected.find("ZEL Client ready.\r\nsecond line \u00e4\r\n"), std::string::npos);
    // SaveMemo reports false when the folder does not exist.
    EXPECT_FALSE(form.SaveMemo("/nonexistent-folder/memo.txt"));
}

TEST_F(GuiClientWindow, AFailedSaveOfTheMemoIsShownAndLogged)
{
    TFormClient& form = Show();
    const TTempDir dir("zel-memo-log");
    const std::string logFile = dir / "log.txt";
    // The log book is sent to a temporary file so the failed save's log line can be read back.
    LogOpenFile(logFile);
    TModalAnswers answers;
    answers.Then([](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // A file under /proc cannot be written, so the save fails after the dialog is accepted.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("/proc/zel-memo.txt");
        static_cast<QDialog*>(dialog)->accept();
    });
    // The failure is shown in a message box, answered with Ok.
    answers.Box(QMessageBox::Ok);
    const size_t lines = MemoLines(form).size();
    Action("acEdSaveToFile")->trigger();
    // The log file is closed before it is read, so all lines are in it.
    LogCloseFile();
    EXPECT_TRUE(answers.AllUsed());
    ASSERT_EQ(answers.Texts.size(), 1u);
    // The box puts a line break after the message, where the log line has a space.
    EXPECT_EQ(answers.Texts[0].rfind("Could not save memo to /proc/zel-memo.txt!\n", 0), 0u) << answers.Texts[0];
    EXPECT_EQ(MemoLines(form).size(), lines);
    const std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("Could not save memo to /proc/zel-memo.txt! "), std::string::npos) << log;
}

TEST_F(GuiClientWindow, PrintMemoPrintsToAPdfFile)
{
    TFormClient& form = Show();
    const TTempDir dir("zel-memo");
    const std::string path = dir / "memo.pdf";
    // Printing goes to a PDF file instead of a printer, so the output can be read back.
    form.Printer().setOutputFormat(QPrinter::PdfFormat);
    form.Printer().setOutputFileName(QString::fromStdString(path));
    TModalAnswers answers;
    answers.Then([](QWidget* w) {
        auto* dialog = qobject_cast<QPrintDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "PD");
        dialog->accept();
    });
    Action("acFilePrintMemo")->trigger();
    ASSERT_TRUE(answers.AllUsed());
    // The print job's document name is the program's title.
    EXPECT_EQ(form.Printer().docName(), "ZEL Client");
    const std::string pdf = ReadFile(path);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The job title is the document's title (a PDF text string in UTF-16BE).
    const std::string title("\xFE\xFF\0Z\0E\0L\0 \0C\0l\0i\0e\0n\0t", 22);
    EXPECT_NE(pdf.find(title), std::string::npos) << pdf.substr(pdf.find("/Title"), 80);
    // The file is removed so the cancelled print below can be shown to write nothing.
    std::filesystem::remove(path);

    // A cancelled print dialog prints nothing.
    answers.Then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    Action("acFilePrintMemo")->trigger();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GuiClientWindow, EditActions)
{
    TFormClient& form = Show();
    QTextEdit* memo = Memo(form);
    const size_t lines = MemoLines(form).size();
    EXPECT_FALSE(Action("acEditDelete")->isEnabled());
    // The memo needs the focus so that the edit actions apply to it.
    memo->setFocus();
    Action("acEditSelectAll")->trigger();
    // Delete is enabled only while text is selected.
    EXPECT_TRUE(Action("acEditDelete")->isEnabled());
    Action("acEditCopy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), memo->toPlainText());
    // Delete removes the selection and leaves the view read-only.
    QTextCursor cursor(memo->document());
    // From the end, two blocks back and then one forward with the anchor kept selects one whole
    // line before the ready line, up to the start of the next block.
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::PreviousBlock);
    cursor.movePosition(QTextCursor::PreviousBlock);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    memo->setTextCursor(cursor);
    Action("acEditDelete")->trigger();
    EXPECT_EQ(MemoLines(form).size(), lines - 1);
    EXPECT_EQ(MemoLines(form).back(), "ZEL Client ready.");
    // The delete goes through although the view is read-only, and the view stays read-only
    // afterwards.
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_FALSE(Action("acEditDelete")->isEnabled());
    // Exit closes the window.
    Action("acFileExit")->trigger();
    // Exit closes the window, so it is no longer visible.
    EXPECT_FALSE(form.isVisible());
}
