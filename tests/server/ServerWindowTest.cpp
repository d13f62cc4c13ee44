// The main window with a server object of our own: start sequence, settings, the two
// window messages, the log list, the countdown and closing.
#include "tests/common/GuiApp.h"
#include "tests/server/FakeVantServer.h"
#include "tests/server/ServerTestSupport.h"

#include "hostkit/HostEvents.h"
#include "hostkit/SettingsBootstrap.h"
#include "server/SVR_FormMain.h"
#include "server/uFormAbout.h"

#include "foundation/LogBook.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

// Each test gets a new settings object and a new fake server, and builds the window itself through
// MakeWindow, so it can write settings before the window reads them. Boxes collects the message
// boxes the window shows, and the tests check that list instead of waiting for an operator.
class GuiServerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        // Every value a test writes through RegIni before MakeWindow is what the window reads at
        // start; a new object per test keeps one test's settings out of the next.
        RegIni = std::make_unique<TReginiObj>();
        // A new fake per test, so recorded values such as BindPort, Sink or StartCalls begin unset
        // in every test.
        Fake = ComPtr<TFakeVantServer>(new TFakeVantServer);
    }
    void TearDown() override
    {
        // The window goes first, while the settings object it was built against still exists; the
        // order of these two resets matters.
        Window.reset();
        RegIni.reset();
    }

    // With show false the window is built but not shown. A test can then connect spies or signal
    // handlers before showing it, because showing the window runs the start sequence.
    void MakeWindow(bool show = true)
    {
        // The factory captures its own copy of the pointer, so it does not depend on the fixture
        // member, which the start-failure test replaces between cases.
        ComPtr<TFakeVantServer> fake = Fake;
        Window = std::make_unique<TFormMainServer>([fake] { return ComPtr<IVantServer>(fake.Get()); });
        if (show) {
            Window->show();
            // The wait ends on success or on failure: a fault line such as "Fault: Server not
            // startet!" ends with "!", and FindLogLine matches line ends. The 2 s limit is not
            // asserted, so a slow start only shortens the wait.
            WaitFor([&] { return FindLogLine(*Window, "Server ready.") >= 0 || FindLogLine(*Window, "!") >= 0; }, 2000);
        }
    }

    ComPtr<TFakeVantServer> Fake;
    std::unique_ptr<TFormMainServer> Window;
    TBoxRecorder Boxes;
};

TEST_F(GuiServerWindow, StartShowsHeaderAndReadyLinesAndPushesDefaults)
{
    MakeWindow();
    const std::vector<std::string> lines = LogLines(*Window);
    // Nine rows are expected: three header rows, then loading, initialising, settings, ready,
    // AppID and AppVer. With AppVer at ready + 2 this puts ready at row 6. No ArpMask line is
    // written while the mask has its default.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("ZEL Server V", 0), 0u);
    EXPECT_EQ(lines[2], "---");
    // Only the header goes without a time stamp.
    EXPECT_NE(lines[3], "Server loading.");
    // The leading space makes the match require something in front of the text, namely the time
    // stamp the header rows lack.
    EXPECT_EQ(FindLogLine(*Window, " Server loading."), 3);
    const int ready = FindLogLine(*Window, " Server ready.");
    ASSERT_GT(ready, FindLogLine(*Window, " Loading settings"));
    EXPECT_GT(FindLogLine(*Window, " Loading settings"), FindLogLine(*Window, " Initializing kora server"));
    // AppID and AppVer directly follow the ready line, so nothing may be logged between them.
    EXPECT_EQ(FindLogLine(*Window, " AppID=PN"), ready + 1);
    EXPECT_EQ(FindLogLine(*Window, " AppVer="), ready + 2);
    EXPECT_EQ(FindLogLine(*Window, "ArpMask is", 0), -1);

    EXPECT_EQ(Fake->AppID, "PN");
    EXPECT_TRUE(Fake->Sink);
    EXPECT_EQ(Fake->BindAddress, "");
    EXPECT_EQ(Fake->BindPort, 32095);
    EXPECT_EQ(Fake->ArpdPort, 32097);
    EXPECT_EQ(Fake->LifepingCycle, 300000u);
    // 0x00FFFFFF is the mask the fake receives when no ArpMask setting exists.
    EXPECT_EQ(Fake->ArpMask, 0x00FFFFFF);
    EXPECT_TRUE(Window->ServerActive());
    EXPECT_EQ(Window->findChild<QLineEdit*>("edHostName")->text(), "testhost 192.168.77.1");
    EXPECT_EQ(Window->findChild<QWidget*>("lbClients")->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(Boxes.Boxes.empty());
    EXPECT_EQ(Window->size(), QSize(682, 350));
    // Without a tray its menu is reachable from the host field.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_EQ(Window->findChild<QLineEdit*>("edHostName")->contextMenuPolicy(), Qt::CustomContextMenu);
    }
}

TEST_F(GuiServerWindow, SettingsReachTheServerAndTheWindow)
{
    RegIni->WriteValue("CONNECTION", "BindAddress", TValue("192.168.77.1"), false);
    RegIni->WriteValue("CONNECTION", "BindPort", TValue(33000), false);
    RegIni->WriteValue("CONNECTION", "BindArpdPort", TValue(33001), false);
    RegIni->WriteValue("CONNECTION", "LifepingCycle", TValue(60000), false);
    RegIni->WriteValue("CONNECTION", "ArpMask", TValue("FFFF0000"), false);
    RegIni->WriteValue("SERVER", "AdvancedFeature", TValue(true), false);
    RegIni->WriteValue("SERVER", "DebugLevel", TValue(2), false);
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue(150), false);
    MakeWindow();
    EXPECT_EQ(Fake->BindAddress, "192.168.77.1");
    EXPECT_EQ(Fake->BindPort, 33000);
    EXPECT_EQ(Fake->ArpdPort, 33001);
    EXPECT_EQ(Fake->LifepingCycle, 60000u);
    // FFFF0000 read without byte swap: the octets FF FF 00 00 in memory order.
    EXPECT_EQ(Fake->ArpMask, 0x0000FFFF);
    EXPECT_EQ(Window->DebugLevel(), 2);
    // The value 150 is written, but the window reports 200, so this limit is raised to 200.
    EXPECT_EQ(Window->LogLineLimit(), 200);
    // AdvancedFeature=true gives the client list a custom context menu; the default (previous
    // test) is none.
    EXPECT_EQ(Window->findChild<QWidget*>("lbClients")->contextMenuPolicy(), Qt::CustomContextMenu);
    const int appVer = FindLogLine(*Window, " AppVer=");
    // The extra line shows the mask as written in the settings, FFFF0000, not the byte-swapped
    // value the server got, and it comes directly after AppVer.
    EXPECT_EQ(FindLogLine(*Window, " ArpMask is 0xFFFF0000"), appVer + 1);
    // Nothing is written back at start.
    int32_t status = 0;
    RegIni->ReadValue("MISC", "Version", status, TValue(""));
    EXPECT_EQ(status, 1);
}

TEST_F(GuiServerWindow, SettingsThatDoNotReadKeepTheirDefaultsAndAreNamed)
{
    // Each value is chosen to fail the reader differently: letters, trailing junk, empty text, a
    // non-Boolean word, and a number beyond int32 (99999999999 > 2147483647). Only "-0" reads, as
    // 0.
    RegIni->WriteValue("CONNECTION", "BindPort", TValue("abc"), false);
    RegIni->WriteValue("CONNECTION", "BindArpdPort", TValue("32097x"), false);
    RegIni->WriteValue("CONNECTION", "LifepingCycle", TValue(""), false);
    RegIni->WriteValue("SERVER", "AdvancedFeature", TValue("maybe"), false);
    RegIni->WriteValue("SERVER", "DebugLevel", TValue("-0"), false);
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue("99999999999"), false);
    MakeWindow();
    EXPECT_EQ(Fake->BindPort, 32095);
    EXPECT_EQ(Fake->ArpdPort, 32097);
    EXPECT_EQ(Fake->LifepingCycle, 300000u);
    EXPECT_EQ(Window->DebugLevel(), 0);
    // 2000 is the default the overflowing LogLineLimit falls back to. Unlike 150, it is not
    // raised.
    EXPECT_EQ(Window->LogLineLimit(), 2000);
    EXPECT_EQ(Window->findChild<QWidget*>("lbClients")->contextMenuPolicy(), Qt::NoContextMenu);
    // One red line for each key that does not read; a zero that reads is no fault.
    const std::vector<std::string> faults = {
        " Setting [CONNECTION] BindPort=\"abc\" is not a number; the default 32095 is used",
        " Setting [CONNECTION] BindArpdPort=\"32097x\" is not a number; the default 32097 is used",
        " Setting [CONNECTION] LifepingCycle=\"\" is not a number; the default 300000 is used",
        " Setting [SERVER] AdvancedFeature=\"maybe\" is not a Boolean; the default false is used",
        " Setting [SERVER] LogLineLimit=\"99999999999\" is not a number; the default 2000 is used",
    };
    // Each fault must appear exactly once and with the error icon, so a key that is read twice or
    // logged as info fails here.
    for (const std::string& fault : faults) {
        EXPECT_EQ(CountLogLines(*Window, fault), 1) << fault;
        const int row = FindLogLine(*Window, fault);
        EXPECT_TRUE(row >= 0 && LogIcon(*Window, row) == LI_ERROR) << fault;
    }
    // No fault line for "-0", because a parsed zero is a valid debug level.
    EXPECT_EQ(CountLogLines(*Window, "DebugLevel"), 0);
    // Faults are logged during loading, before the ready line.
    EXPECT_LT(FindLogLine(*Window, faults[0]), FindLogLine(*Window, " Server ready."));
}

TEST_F(GuiServerWindow, MaskTextsFollowTheHexRule)
{
    struct TCase {
        const char* Text;
        int32_t Mask;
    };
    // An empty text keeps the default 0x00FFFFFF. A non-hex digit ("FFFFFF0G") gives 0, not the
    // default. A "0x" prefix is not taken as hex digits, so the default is kept.
    for (const TCase& c : {TCase{"", 0x00FFFFFF}, TCase{"FFFFFF0G", 0}, TCase{"0xFFFFFF00", 0x00FFFFFF}}) {
        RegIni->WriteValue("CONNECTION", "ArpMask", TValue(c.Text), false);
        // Not shown, yet the mask is expected at the fake, so the settings reach the server
        // without the start sequence that show runs.
        MakeWindow(false);
        EXPECT_EQ(Fake->ArpMask, c.Mask) << c.Text;
        // The window is destroyed before the next case writes its mask, so each case builds a
        // window that reads it anew.
        Window.reset();
    }
}

TEST_F(GuiServerWindow, StartFailuresAreShownAndAnotherServerEndsTheProgram)
{
    struct TCase {
        int32_t State;
        const char* Message;
        bool Closes;
    };
    // Only state -2 (another server running) ends the program. The other states only report, each
    // with its own message.
    for (const TCase& c :
         {TCase{-2, "Fault: Another server is already startet!", true},
          TCase{-4, "Fault: TCP Server could not start!", false}, TCase{-1, "Fault: Server start error!", false},
          TCase{2, "Fault: Server not startet!", false}}) {
        // A new fake per case, not started (StartsActive false), that returns this case's state
        // from its start call.
        Fake = ComPtr<TFakeVantServer>(new TFakeVantServer);
        Fake->StartsActive = false;
        Fake->StartState = c.State;
        Boxes.Boxes.clear();
        MakeWindow(false);
        // Closed can be emitted while the start sequence that show triggers runs, so the spy has
        // to exist before show.
        QSignalSpy closed(Window.get(), &TFormMainServer::Closed);
        Window->show();
        ASSERT_TRUE(WaitFor([&] { return FindLogLine(*Window, c.Message) >= 0; })) << c.Message;
        const int row = FindLogLine(*Window, c.Message);
        EXPECT_EQ(LogIcon(*Window, row), LI_ERROR);
        ASSERT_EQ(Boxes.Boxes.size(), 1u);
        EXPECT_EQ(Boxes.Boxes[0].Text.toStdString(), c.Message);
        EXPECT_EQ(Boxes.Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(Boxes.Boxes[0].Title, "server_tests");
        EXPECT_EQ(FindLogLine(*Window, "Server ready."), -1);
        // A closing case waits up to 2 s for Closed. The others wait only 300 ms, enough to see
        // that no Closed comes, and the result must match Closes either way.
        EXPECT_EQ(WaitFor([&] { return closed.count() > 0; }, c.Closes ? 2000 : 300), c.Closes) << c.Message;
        Window.reset();
    }
}

TEST_F(GuiServerWindow, LibraryLogLinesByKindAndDebugLevel)
{
    const TTempDir dir("zel-window");
    const std::string logFile = dir / "log.txt";
    LogOpenFile(logFile);
    // Level 0 shows only kind 0 in the list. Level 2 also shows kinds 1 and 2, with their kind
    // number in front and the trace icon.
    for (int level : {0, 2}) {
        RegIni->WriteValue("SERVER", "DebugLevel", TValue(level), false);
        MakeWindow();
        // The sink is called from a thread other than the GUI thread, as the library does. The
        // lines reach the list only once the event loop runs, hence the wait after the join.
        std::thread library([&] {
            Fake->Sink->LogMessage(0, u"Peer 1.2.3.4:5 connected");
            Fake->Sink->LogMessage(2, u"level2\ttrace");
            Fake->Sink->LogMessage(1, u"level1");
        });
        library.join();
        WaitFor([&] { return FindLogLine(*Window, "Peer 1.2.3.4:5 connected") >= 0; });
        const int peer = FindLogLine(*Window, " Peer 1.2.3.4:5 connected");
        ASSERT_GE(peer, 0);
        EXPECT_EQ(LogIcon(*Window, peer), LI_INFO);
        // The tab is expected in the list as "{9}", its character code in braces.
        const int trace = FindLogLine(*Window, " 2:level2{9}trace");
        const int warning = FindLogLine(*Window, " 1:level1");
        if (level == 0) {
            EXPECT_EQ(trace, -1);
            EXPECT_EQ(warning, -1);
        } else {
            ASSERT_GE(trace, 0);
            ASSERT_GE(warning, 0);
            EXPECT_EQ(LogIcon(*Window, trace), LI_TRACE);
            EXPECT_EQ(LogIcon(*Window, warning), LI_TRACE);
        }
        Window.reset();
    }
    LogCloseFile();
    const std::string log = ReadFile(logFile);
    // Below the debug level: in the log book without a time stamp; at it: with one.
    EXPECT_NE(log.find("\r\n2:level2{9}trace\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n1:level1\r\n"), std::string::npos) << log;
    // The leading space and missing line start pick out the level 2 run's stamped copy of the
    // line.
    EXPECT_NE(log.find(" 2:level2{9}trace\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ZEL Server V"), std::string::npos);
}

TEST_F(GuiServerWindow, ALogFloodIsBoundedAndSummarisedAndKeepsEveryError)
{
    RegIni->WriteValue("SERVER", "DebugLevel", TValue(1), false);
    const TTempDir dir("zel-flood");
    const std::string logFile = dir / "log.txt";
    LogOpenFile(logFile);
    MakeWindow();
    // Library threads flood the window: lifecycle lines, traces, and now and then an error.
    constexpr int Threads = 4;
    // 4 threads × 25000 = 100000 lines. That is far more than the window can show at once, so the
    // window has to leave lines out and report how many.
    constexpr int PerThread = 25000;
    std::atomic<int> running{Threads};
    std::vector<std::thread> flood;
    for (int t = 0; t < Threads; ++t) {
        flood.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const std::u16string text = Utf8ToUtf16("t" + std::to_string(t) + " " + std::to_string(i));
                // i % 500 == 499 makes every 500th line an error of kind 1: 50 per thread, 200 in
                // all. The rest alternate: i % 2 * 2 gives kind 0 for even i and kind 2 for odd i
                // (e.g. i = 4 → 0, i = 3 → 2).
                const int32_t kind = i % 500 == 499 ? 1 : i % 2 * 2;
                Fake->Sink->LogMessage(kind, (kind == 1 ? u"error " + text : text).c_str());
            }
            --running;
        });
    }
    // The wait keeps the event loop running while the threads push, so the window drains its queue
    // during the flood. The joins only follow once every thread has counted down.
    EXPECT_TRUE(WaitFor([&] { return running == 0; }, 120000));
    for (std::thread& thread : flood)
        thread.join();
    // A warning is never left out, whatever waits before it.
    Fake->Sink->LogMessage(1, u"flood over");
    // The window shows the last warning even after the flood, and the extra 100 ms gives its
    // remaining lines time to reach the log book before it is closed.
    ASSERT_TRUE(WaitFor([&] { return FindLogLine(*Window, " 1:flood over") >= 0; }, 60000));
    QTest::qWait(100);
    LogCloseFile();

    // Every line is in the log book or counted in a summary; every error is there.
    std::istringstream book(ReadFile(logFile));
    int handled = 0;
    int errors = 0;
    long leftOut = 0;
    int summaries = 0;
    for (std::string line; std::getline(book, line);) {
        // Two forms of a handled line. A stamped line has " t" after its time stamp: kind 0, and
        // the errors " 1:error t…". A kind-2 line at debug level 1 goes to the log book unstamped,
        // as "2:t…" at the line start.
        if (line.find(" t") != std::string::npos || line.rfind("2:t", 0) == 0)
            ++handled;
        if (line.find(" 1:error t") != std::string::npos)
            ++errors;
        const size_t summary = line.find(" --");
        // A summary reads " --N log lines left out--", and stol reads N from just after " --".
        if (summary != std::string::npos && line.find(" log lines left out--") != std::string::npos) {
            ++summaries;
            leftOut += std::stol(line.substr(summary + 3));
        }
    }
    // All 200 errors must be in the log book: errors are never among the lines left out.
    EXPECT_EQ(errors, Threads * PerThread / 500);
    EXPECT_GE(summaries, 1);
    EXPECT_GT(leftOut, 0);
    // Nothing is lost without a trace: the lines written plus those counted in summaries give
    // exactly the 100000 sent.
    EXPECT_EQ(handled + leftOut, Threads * PerThread);
}

TEST_F(GuiServerWindow, CommandsUpdateTheTrayHintOrAreRefused)
{
    MakeWindow();
    Fake->ClientCount = 3;
    // Posted events to one receiver are handled in the order posted. Once the refusal line of the
    // second event shows, the first has been handled too, and the hint can be checked.
    QCoreApplication::postEvent(Window.get(), std::make_unique<TVantCmdEvent>(vcInfoChanged).release());
    QCoreApplication::postEvent(Window.get(), std::make_unique<TVantCmdEvent>(3).release());
    // Command 3 is refused with a log line, and exactly one for one event.
    WaitFor([&] { return FindLogLine(*Window, "Invalid VantCmd!") >= 0; });
    EXPECT_EQ(CountLogLines(*Window, " Invalid VantCmd!"), 1);
    // The hint carries the caption, which shows the countdown at this time.
    const QString hint = Window->TrayIcon()->toolTip();
    EXPECT_TRUE(hint.startsWith("ZEL Server")) << hint.toStdString();
    // The hint ends with the client count that the fake reports: ClientCount 3 gives " 3 Client(s)
    // connected...".
    EXPECT_TRUE(hint.endsWith("\n 3 Client(s) connected...")) << hint.toStdString();
}

TEST_F(GuiServerWindow, ClientListReloadsOncePerBurstWithTheNewestText)
{
    MakeWindow();
    QSignalSpy resets(ClientList(*Window)->model(), &QAbstractItemModel::modelReset);
    // Fifty changes in quick succession from a library thread. The window must reload the list
    // only once, with the text of the last call, whose first line names 10.0.0.50.
    std::thread library([&] {
        for (int i = 1; i <= 50; ++i) {
            const std::string text = "10.0.0." + std::to_string(i) + ":01234  u@h\r\n10.0.0.99:00080  v@\r\n";
            Fake->Sink->ClientListChanged(Utf8ToUtf16(text).c_str());
        }
    });
    library.join();
    const std::vector<std::string> newest = {"10.0.0.50:01234  u@h", "10.0.0.99:00080  v@"};
    ASSERT_TRUE(WaitFor([&] { return ClientLines(*Window) == newest; }));
    // An extra 50 ms catches a second reset coming late.
    QTest::qWait(50);
    EXPECT_EQ(resets.count(), 1);

    // Lines end with CR LF or LF; a final line end gives no further line.
    Fake->Sink->ClientListChanged(u"a:1  u@h\nb:2  v@h\r\n\r\nc:3  w@h");
    EXPECT_TRUE(WaitFor([&] { return ClientLines(*Window).size() == 4; }));
    // The empty line between the two CR LF pairs is kept, and "c:3  w@h" counts although no line
    // end follows it.
    EXPECT_EQ(ClientLines(*Window), (std::vector<std::string>{"a:1  u@h", "b:2  v@h", "", "c:3  w@h"}));
    Fake->Sink->ClientListChanged(u"");
    // An empty text empties the list.
    EXPECT_TRUE(WaitFor([&] { return ClientLines(*Window).empty(); }));
}

TEST_F(GuiServerWindow, TruncationKeepsTheNewestLinesUnderAMarker)
{
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue(200), false);
    MakeWindow();
    int n = 0;
    // With limit 200 the list can grow to 300 rows (one and a half times the limit) before it
    // truncates.
    while (LogList(*Window)->count() < 300)
        Window->AddLog("line " + std::to_string(++n), false);
    EXPECT_EQ(LogList(*Window)->count(), 300);
    // The 301st row triggers the truncation. What is left is the marker plus the newest 201 lines,
    // n-200 to n, i.e. 202 rows.
    Window->AddLog("line " + std::to_string(++n), false);
    std::vector<std::string> lines = LogLines(*Window);
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0], "--truncated--");
    EXPECT_EQ(lines[1], "line " + std::to_string(n - 200));
    EXPECT_EQ(lines.back(), "line " + std::to_string(n));
    // 99 more lines reach the limit again.
    for (int i = 0; i < 99; ++i)
        Window->AddLog("line " + std::to_string(++n), false);
    lines = LogLines(*Window);
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0], "--truncated--");
    EXPECT_EQ(lines[1], "line " + std::to_string(n - 200));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--truncated--"), 1);

    // With an argument larger than the list, the test expects every line but the marker to go.
    Window->TruncateLog(1000);
    EXPECT_EQ(LogLines(*Window), std::vector<std::string>{"--truncated--"});
}

// Every line can be read to its end: every row is as wide as the widest line, the list
// scrolls sideways when that is wider than the list, and stops once truncation took it away.
TEST_F(GuiServerWindow, LongLinesScrollSidewaysToTheirEnd)
{
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue(200), false);
    MakeWindow();
    QListWidget* list = LogList(*Window);
    QScrollBar* sideways = list->horizontalScrollBar();
    const auto width = [&](const std::string& line) {
        // This is the test's own measure of the width a row needs: the text's advance plus a fixed
        // allowance.
        return list->fontMetrics().horizontalAdvance(QString::fromStdString(line)) + 16 + 6;
    };
    std::string longLine = "This must be the only server in the masked network space !...";
    // The line is grown until it needs more than one and a half viewport widths, so it cannot fit
    // without sideways scrolling.
    while (width(longLine) <= list->viewport()->width() * 3 / 2)
        longLine += " and more";
    ASSERT_TRUE(WaitFor([&] { return sideways->maximum() == 0; }));

    Window->AddLog(longLine, false);
    const int longRow = list->count() - 1;
    Window->AddLog("short", false);
    ASSERT_TRUE(WaitFor([&] { return sideways->maximum() > 0; }));
    EXPECT_GE(list->visualItemRect(list->item(longRow)).width(), width(longLine));
    // Row 0 and the short line after the long one have the same width as the long row, i.e. all
    // rows take the widest width.
    for (int row : {0, longRow + 1})
        EXPECT_EQ(list->visualItemRect(list->item(row)).width(), list->visualItemRect(list->item(longRow)).width());
    // Scrolled to its end, the list shows the line's end.
    EXPECT_GE(sideways->maximum() + list->viewport()->width(), width(longLine));

    int n = 0;
    // New lines are added until truncation has removed the long line; after that, nothing is wider
    // than the list and the bar's range returns to 0.
    while (FindLogLine(*Window, longLine) >= 0)
        Window->AddLog("line " + std::to_string(++n), false);
    EXPECT_TRUE(WaitFor([&] { return sideways->maximum() == 0; }));
}

TEST_F(GuiServerWindow, TheLogListsScrollBarsShowTheStateTheyAreIn)
{
    // The bars draw themselves from their last picture while they do not change; after each
    // change each must show what the style draws for a bar in its state.
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue(200), false);
    MakeWindow();
    QListWidget* list = LogList(*Window);
    QScrollBar* sideways = list->horizontalScrollBar();
    QScrollBar* upright = list->verticalScrollBar();
    const auto addLines = [&](int n) {
        for (int i = 0; i < n; ++i)
            Window->AddLog("line " + std::to_string(i), true);
    };
    // A 300-character line forces the sideways bar and 40 lines force the upright bar, so both
    // bars are visible before any comparison.
    Window->AddLog(std::string(300, 'W'), false);
    addLines(40);
    ASSERT_TRUE(WaitFor([&] { return sideways->isVisible() && upright->isVisible(); }));
    const auto drawnAsItsState = [](QScrollBar* bar) {
        // A fresh bar with the same enabled flag, range, steps, value and size is the reference
        // for what the style draws in that state.
        QScrollBar plain(bar->orientation());
        plain.setEnabled(bar->isEnabled());
        plain.setRange(bar->minimum(), bar->maximum());
        plain.setPageStep(bar->pageStep());
        plain.setSingleStep(bar->singleStep());
        plain.setValue(bar->value());
        plain.resize(bar->size());
        // Both pictures are converted to RGB32, so a difference in pixel format alone does not
        // count as a difference.
        return bar->grab().toImage().convertToFormat(QImage::Format_RGB32)
               == plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"as first shown", [] {}},
        {"scrolled sideways", [&] { sideways->setValue(sideways->maximum() / 2); }},
        {"grown and scrolled to the newest line",
         [&] {
             addLines(40);
             Window->ScrollLogToEnd();
         }},
        {"a wider line", [&] { Window->AddLog(std::string(600, 'W'), false); }},
        {"disabled", [&] { list->setEnabled(false); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        // 20 ms gives the bars time to repaint after each step before they are grabbed.
        QTest::qWait(20);
        EXPECT_TRUE(drawnAsItsState(sideways)) << what << ": the sideways bar";
        EXPECT_TRUE(drawnAsItsState(upright)) << what << ": the upright bar";
    }
}

TEST_F(GuiServerWindow, ABurstOfLinesScrollsOnceAfterItsLastLine)
{
    MakeWindow();
    // The wait lets the scroll after the start lines finish, so "before" is a settled row.
    QTest::qWait(400);
    QListWidget* list = LogList(*Window);
    const int before = list->currentRow();
    for (int i = 0; i < 10; ++i) {
        Window->AddLog("burst " + std::to_string(i), true);
        QTest::qWait(20);
    }
    EXPECT_EQ(list->currentRow(), before);
    QTest::qWait(150);
    EXPECT_EQ(list->currentRow(), before);
    // The scroll then comes once, to the newest row, within a second.
    EXPECT_TRUE(WaitFor([&] { return list->currentRow() == list->count() - 1; }, 1000));
}

TEST_F(GuiServerWindow, ErrorsAreRedAndShowABoxOnlyWhenAsked)
{
    MakeWindow();
    // The second argument decides the box: false gives only the red log line, true gives the line
    // and one error box with the line's text.
    Window->AddError("quiet failure", false);
    EXPECT_EQ(LogIcon(*Window, LogList(*Window)->count() - 1), LI_ERROR);
    EXPECT_TRUE(Boxes.Boxes.empty());
    Window->AddError("loud failure", true);
    EXPECT_EQ(LogIcon(*Window, LogList(*Window)->count() - 1), LI_ERROR);
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Title, "server_tests");
    EXPECT_EQ(Boxes.Boxes[0].Text, "loud failure");
}

TEST_F(GuiServerWindow, CountdownShowsTheSecondsLeftThenMinimizes)
{
    MakeWindow(false);
    std::vector<QString> captions;
    QObject::connect(Window.get(), &QWidget::windowTitleChanged,
                     [&](const QString& title) { captions.push_back(title); });
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return Window->Countdown() == 0; }, 6000));
    // Thirty captions are expected: 29 steps of a tenth from 2.9 down to 0.1, then the bare title
    // when the countdown runs out.
    ASSERT_EQ(captions.size(), 30u);
    EXPECT_EQ(captions.front(), "ZEL Server    2.9");
    EXPECT_EQ(captions[1], "ZEL Server    2.8");
    EXPECT_EQ(captions[28], "ZEL Server    0.1");
    EXPECT_EQ(captions.back(), "ZEL Server");
    // Without a tray the window stays reachable as a minimized window.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_TRUE(Window->isMinimized());
        EXPECT_TRUE(Window->isVisible());
    } else {
        EXPECT_FALSE(Window->isVisible());
    }
    // Once run out, a new start sequence does not minimize again. A window manager
    // minimizes a moment later (it takes the window off the screen): restoring before that
    // would be undone by it.
    if (QGuiApplication::platformName() != "offscreen") {
        // On a real platform the test waits until the window manager has taken the window off the
        // screen, before restoring it.
        ASSERT_TRUE(WaitFor([&] { return !Window->windowHandle()->isExposed(); }));
    }
    Window->showNormal();
    // A second start sequence after the countdown has run out must leave the window normal and the
    // caption bare.
    Window->StartServer();
    QTest::qWait(300);
    EXPECT_FALSE(Window->isMinimized());
    EXPECT_EQ(Window->windowTitle(), "ZEL Server");
}

TEST_F(GuiServerWindow, AClickIntoTheLogStopsTheCountdownUntilTheNextStart)
{
    MakeWindow();
    ASSERT_TRUE(WaitFor([&] { return Window->Countdown() <= 25; }));
    // The click stops the countdown where it is and clears the seconds from the caption at once.
    QTest::mouseClick(LogList(*Window)->viewport(), Qt::LeftButton);
    const int left = Window->Countdown();
    EXPECT_EQ(Window->windowTitle(), "ZEL Server");
    QTest::qWait(400);
    // 400 ms later the value is unchanged: the countdown is stopped, not just hidden.
    EXPECT_EQ(Window->Countdown(), left);
    EXPECT_FALSE(Window->isMinimized());

    // Closing a form of the program reruns the start sequence, which resumes the countdown.
    const int readyLines = CountLogLines(*Window, " Server ready.");
    Window->activateWindow();
    {
        // The dialog is closed when the block ends. Activating the main window afterwards reruns
        // the start sequence, which logs a second ready line.
        TFormAbout dialog(Window.get());
        dialog.show();
        dialog.activateWindow();
        WaitFor([&] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }, 1000);
    }
    Window->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return CountLogLines(*Window, " Server ready.") == readyLines + 1; }, 2000));
    EXPECT_EQ(Fake->StartCalls, 1);  // the running server ignores the second start
    // The countdown resumes from where the click stopped it.
    ASSERT_TRUE(WaitFor([&] { return Window->Countdown() < left; }, 1000));
}

TEST_F(GuiServerWindow, ClosingIsRefusedWhileClientsAreConnected)
{
    MakeWindow();
    QSignalSpy closed(Window.get(), &TFormMainServer::Closed);
    // With ShutdownAllowed false the fake refuses the shutdown. close() then returns false, shows
    // one warning box and leaves the window, the Closed signal and the sink untouched.
    Fake->ShutdownAllowed = false;
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Boxes.Boxes[0].Text,
              "There are still clients connected!\nPlease stopp al clients first and try then again!");
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(Fake->Sink);

    Fake->ShutdownAllowed = true;
    EXPECT_TRUE(Window->close());
    EXPECT_EQ(closed.count(), 1);
    // An accepted close suspends the fake and clears its sink. The fake counts as inactive only
    // once the window is destroyed.
    EXPECT_TRUE(Fake->Suspended);
    EXPECT_FALSE(Fake->Sink);
    Window.reset();
    EXPECT_FALSE(Fake->Active);
}

TEST_F(GuiServerWindow, WithoutAServerTheWindowStillRunsAndCloses)
{
    // The factory returns an empty pointer. The window must still start, report the fault, show a
    // notice in the host field and close normally.
    Window = std::make_unique<TFormMainServer>([] { return ComPtr<IVantServer>(); });
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return FindLogLine(*Window, "Fault: Server not startet!") >= 0; }));
    EXPECT_EQ(Window->findChild<QLineEdit*>("edHostName")->text(), "No server interface!");
    EXPECT_TRUE(Window->close());
}

TEST_F(GuiServerWindow, SaveProtocolWritesEveryLineWithCrLf)
{
    MakeWindow();
    const TTempDir dir("zel-protocol");
    const std::string target = dir / "protocol.txt";
    auto* dialog = Window->findChild<QFileDialog*>("SD");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(dialog->defaultSuffix(), "txt");
    QString proposed;
    // pmiSaveProtocolClick runs the dialog in its own loop. The timer fires inside that loop,
    // records the proposed name, types the target and accepts.
    QTimer::singleShot(100, [&] {
        proposed = dialog->selectedFiles().value(0);
        // Typed into the dialog's file name field, as an operator would.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(target));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Window->pmiSaveProtocolClick();
    EXPECT_EQ(QFileInfo(proposed).fileName(), "server_tests.txt");
    // The proposed file is the program's name with .txt, in the program's own folder.
    EXPECT_EQ(QFileInfo(proposed).absolutePath(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    std::string expected;
    for (const std::string& line : LogLines(*Window))
        expected += line + "\r\n";
    EXPECT_EQ(ReadFile(target), expected);
}

TEST_F(GuiServerWindow, AFailedSaveOfTheProtocolGoesToTheExceptionReporter)
{
    MakeWindow();
    const TTempDir dir("zel-protocol");
    const std::string logFile = dir / "log.txt";
    LogOpenFile(logFile);
    auto* dialog = Window->findChild<QFileDialog*>("SD");
    QTimer::singleShot(100, [&] {
        // /proc does not allow creating ordinary files, so the save fails.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("/proc/zel-protocol.txt");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::vector<std::string> before = LogLines(*Window);
    // Through the menu item, as the operator saves: nothing may leave its slot.
    Window->findChild<QAction*>("pmiSaveProtocol")->trigger();
    LogCloseFile();
    // The failure leaves the list as it was. The report goes to the log book as an exception block
    // with the file's name.
    EXPECT_EQ(LogLines(*Window), before);
    const std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("- Exception\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("- Message  : Cannot create file \"/proc/zel-protocol.txt\"\r\n"), std::string::npos) << log;
}

}  // namespace
