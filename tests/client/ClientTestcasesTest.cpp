// The loop test and the multi-access test of the client window with fake client objects,
// and the CPU-load thread.
#include "tests/client/ClientTestKit.h"

#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

using GuiClientTestcases = GuiClientFixture;

// The exact text of the question the loop test asks before it starts; TModalAnswers records the
// text of each box it answers in Texts, so tests compare against this string.
const char* const kConfirmation = "Deze test neemt ca. 2:22 uur in beslag!\n Wilt u door gaan?";

}  // namespace

TEST_F(GuiClientTestcases, AnsweringNoStartsNothing)
{
    TFormClient& form = Show();
    TModalAnswers answers;
    answers.Box(QMessageBox::No);
    const size_t lines = MemoLines(form).size();
    // Marking acUseTrashtask first lets the test show that a refused loop test also never starts
    // the CPU load.
    Action("acUseTrashtask")->trigger();
    Action("acTestcase")->trigger();
    // The queued No was consumed, so the question did appear before anything else could happen.
    ASSERT_TRUE(answers.AllUsed());
    EXPECT_EQ(answers.Texts, std::vector<std::string>{kConfirmation});
    // A No adds no line at all to the status view, not even a note that the test was declined.
    EXPECT_EQ(MemoLines(form).size(), lines);
    EXPECT_FALSE(form.TrashTask().Running());
    EXPECT_EQ(Fake().CountOf("Connect"), 0);
}

TEST_F(GuiClientTestcases, ACompleteLoopTest)
{
    TFormClient& form = Show();
    // With FLoopEnd 4 each run does two tests, so 3 runs give the six numbered entries 0001 to
    // 0006 and the lines Run 1 to Run 3 finished.
    form.FLoopEnd = 4;  // runs 1 to 3
    TModalAnswers answers;
    answers.Box(QMessageBox::Yes);
    bool stateDuringTest = false;
    bool closed = true;
    // The fake calls this inside its connect, while the loop test is under way, so it is the one
    // place where the test can observe the running state and try to close the window.
    Fake().DuringConnect = [&] {
        closed = form.close();
        stateDuringTest = form.Busy() && form.TestRunning() && !Action("acTestcase")->isEnabled()
                          && !Action("acKoraConnect")->isEnabled() && !Action("acKoraDisconnect")->isEnabled()
                          && Action("acTestcaseSTOP")->isEnabled();
    };
    // The second queued answer is for the result box that ends the test; without it the modal box
    // would block the trigger.
    answers.Box(QMessageBox::Ok);
    // The loop test runs inside this trigger call, with the window's events running in its waits,
    // so all checks below see the finished test.
    Action("acTestcase")->trigger();
    ASSERT_TRUE(answers.AllUsed());
    EXPECT_TRUE(stateDuringTest);
    EXPECT_FALSE(closed) << "closing is refused while the test runs";

    const std::vector<std::string> lines = MemoLines(form);
    EXPECT_EQ(Matching(lines, "Testcase started : *").size(), 1u);
    EXPECT_EQ(Matching(lines, "####) *"),
              (std::vector<std::string>{"0001) Channel loss test", "0002) Reconnect channel test",
                                        "0003) Channel loss test", "0004) Reconnect channel test",
                                        "0005) Channel loss test", "0006) Reconnect channel test"}));
    EXPECT_EQ(Matching(lines, "Run *"),
              (std::vector<std::string>{"Run 1 finished", "Run 2 finished", "Run 3 finished"}));
    // The counts follow the three runs: 9 NOP lines across them, and one reconnect line and one
    // remote version line per run.
    EXPECT_EQ(Matching(lines, "NOP #*").size(), 9u);
    EXPECT_EQ(Matching(lines, "Successfully reconnected").size(), 3u);
    EXPECT_EQ(Matching(lines, "Remote KORP V1.0.0.2").size(), 3u);
    // The report ends with a 59-dash rule and a summary whose "6 tests" equals the numbered
    // entries above, followed by the final disconnect.
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 5, lines.end()),
        (std::vector<std::string>{std::string(59, '-'), "6 tests took nominal 0.00 minutes, all together 0 minutes",
                                  "0 errors occoured, where under 0 frame errors", "0 total reconnection faults",
                                  "Final disconnect."}));
    EXPECT_EQ(Fake().CountOf("Connect"), 4);     // the first connect and one per run
    EXPECT_EQ(Fake().CountOf("Disconnect"), 4);  // one per run and the final one
    // The first answered box is the question and the second is the result, whose text starts with
    // the window title.
    ASSERT_EQ(answers.Texts.size(), 2u);
    EXPECT_EQ(answers.Texts[1],
              form.windowTitle().toStdString()
                  + "\nTesting communication protocoll finished...\n\n\n\n            SUCCESSFUL\n\n");

    // After the test every state is back to idle: STOP and Disconnect are disabled again, Connect
    // and the loop test are enabled.
    EXPECT_FALSE(form.Busy());
    EXPECT_FALSE(form.TestRunning());
    EXPECT_TRUE(Action("acTestcase")->isEnabled());
    EXPECT_TRUE(Action("acKoraConnect")->isEnabled());
    EXPECT_FALSE(Action("acTestcaseSTOP")->isEnabled());
    EXPECT_FALSE(Action("acKoraDisconnect")->isEnabled());
}

TEST_F(GuiClientTestcases, StopEndsAPauseAtOnce)
{
    TFormClient& form = Show();
    TModalAnswers answers;
    answers.Box(QMessageBox::Yes);
    answers.Box(QMessageBox::Ok);
    // STOP as soon as the second run has begun its pause.
    QTimer stopper;
    // The timer fires from the window's event loop, which runs during the loop test's waits; once
    // "Run 1 finished" is shown the test is in its second run and STOP is triggered.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (HasLine(form, "Run 1 finished") && form.TestRunning())
            Action("acTestcaseSTOP")->trigger();
    });
    // A 5 ms interval makes the STOP land early in the second run's pause rather than after it.
    stopper.start(5);
    QElapsedTimer t;
    t.start();
    Action("acTestcase")->trigger();
    const std::vector<std::string> lines = MemoLines(form);
    // The stopped run still writes its finished line, so two runs are listed and the summary
    // counts 4 tests, two per run.
    EXPECT_EQ(Matching(lines, "Run *"), (std::vector<std::string>{"Run 1 finished", "Run 2 finished"}));
    EXPECT_TRUE(HasLine(form, "STOPPED BY USER"));
    EXPECT_TRUE(HasLine(form, "4 tests took nominal 0.00 minutes, all together 0 minutes"));
    // Run 1 takes at most three pauses of 999 ms; the stopped run adds no pause.
    EXPECT_LT(t.elapsed(), 3 * 1000 + 1500);
    ASSERT_EQ(answers.Texts.size(), 2u);
    // A stopped test reports in its result box that not all sets were processed.
    EXPECT_NE(answers.Texts[1].find("  !!    NOT ALL SETS PROCESSED!!\n\n"), std::string::npos);
}

TEST_F(GuiClientTestcases, ServerDownCountsReconnectFaults)
{
    TFormClient& form = Show();
    // FLoopEnd 3 gives two runs, so each failure line below is expected twice, once per run.
    form.FLoopEnd = 3;
    // Every connect of the window's own fake fails, so each run's reconnect fails and its details
    // cannot be fetched.
    Fake().ConnectResult = KORA_E_ARP_RESOLVE;
    TModalAnswers answers;
    answers.Box(QMessageBox::Yes);
    answers.Box(QMessageBox::Ok);
    Action("acTestcase")->trigger();
    const std::vector<std::string> lines = MemoLines(form);
    EXPECT_EQ(Matching(lines, "Could not reconnect to server!").size(), 2u);
    EXPECT_EQ(Matching(lines, "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS").size(), 2u);
    EXPECT_EQ(Matching(lines, "Not connected while details retreive").size(), 2u);
    EXPECT_EQ(Matching(lines, "Remote KORP <unknown>").size(), 2u);
    EXPECT_EQ(Fake().CountOf("Signal 67108898"), 2);  // the debug dump, 0x04000022
    // The summary counts one reconnection fault per run; reconnect faults alone do not turn the
    // result box away from SUCCESSFUL.
    EXPECT_TRUE(HasLine(form, "2 total reconnection faults"));
    EXPECT_NE(answers.Texts.back().find("SUCCESSFUL"), std::string::npos);
}

TEST_F(GuiClientTestcases, MultiAccessThreadsAllFinish)
{
    TFormClient& form = Show();
    // The action starts 50 threads and returns at once, so the start and ready lines are the last
    // two before any thread has written.
    Action("acZelMultiAccessTest")->trigger();
    const std::vector<std::string> start = MemoLines(form);
    EXPECT_EQ(std::vector<std::string>(start.end() - 2, start.end()),
              (std::vector<std::string>{"-- Multi Access Test with 50 tasks --", "Multi Access Test ready."}));
    // Thread lines reach the status view only through the window's events, which WaitUntil keeps
    // running.
    ASSERT_TRUE(WaitUntil([&] { return CountLinesContaining(form, " finished.") == 50; }, 30000));
    ASSERT_TRUE(WaitMultiAccessThreads(30000));
    // Lines posted just before the threads ended are written only when the events are run once
    // more.
    QCoreApplication::processEvents();
    const std::vector<std::string> lines = MemoLines(form);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        // In the pattern, "(*)" matches a parenthesised prefix of any content before the thread
        // text.
        EXPECT_EQ(Matching(lines, "(*)Multi access thread " + n + " started.").size(), 1u);
        EXPECT_EQ(Matching(lines, "(*)Multi access thread " + n + ": IP 192.168.77.1, Port 32095").size(), 1u);
        EXPECT_EQ(Matching(lines, "(*)Multi access thread " + n + " finished.").size(), 1u);
    }
    // 51 client objects: the window's own and one per thread, set up for the test.
    ASSERT_EQ(TFakeSource::Count(), 51u);
    // Index 0 is the window's own client object, so the threads' objects are at 1 to 50.
    for (size_t i = 1; i < 51; ++i) {
        TFakeVantClient& c = *TFakeSource::At(i);
        EXPECT_EQ(c.ArpcPort, 0);
        EXPECT_EQ(c.ArpcMinPort, 0);
        EXPECT_EQ(c.ArpcMaxPort, 0);
        EXPECT_EQ(c.AppVersion, "50");
        EXPECT_EQ(c.AppID, "PN");
        EXPECT_EQ(c.CountOf("Connect"), 1);
        EXPECT_EQ(c.CountOf("Disconnect"), 0) << "the thread sends no disconnect of its own";
        EXPECT_EQ(c.CallList().back(), "SetEventSink(nil)");
        EXPECT_EQ(c.RefCount(), 1u) << "only the test's record holds it";
    }
}

TEST_F(GuiClientTestcases, MultiAccessWithTheServerDown)
{
    TFormClient& form = Show();
    // The result applies only to clients made from now on, so the window's own client connects
    // normally while every thread client fails.
    TFakeSource::NextResult() = KORA_E_ARP_RESOLVE;
    // The multi-access test is called directly with a count of 3 and the window's event sink,
    // without the action.
    testcase_MultiAccess(form.EventSink(), 3, "50", "PN");
    ASSERT_TRUE(WaitMultiAccessThreads(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(CountLinesContaining(form, " started."), 3);
    EXPECT_EQ(CountLinesContaining(form, " finished."), 3);
    // No thread reached a server, so none reports an IP line; each still writes its started and
    // finished lines.
    EXPECT_EQ(CountLinesContaining(form, ": IP "), 0);
    for (size_t i = 1; i < TFakeSource::Count(); ++i)
        EXPECT_EQ(TFakeSource::At(i)->CountOf("Connect"), 2) << "two attempts";

    // Counts outside 2 to 200 start nothing.
    const size_t made = TFakeSource::Count();
    // Counts 1 and 201 lie just outside the accepted range of 2 to 200: no client object is made
    // and no thread runs.
    testcase_MultiAccess(form.EventSink(), 1, "50", "PN");
    testcase_MultiAccess(form.EventSink(), 201, "50", "PN");
    EXPECT_EQ(TFakeSource::Count(), made);
    EXPECT_EQ(MultiAccessThreadsRunning(), 0);
}

TEST_F(GuiClientTestcases, ThreadsOutliveTheWindowSafely)
{
    Show();
    TFakeSource::NextResult() = KORA_E_ARP_RESOLVE;
    // Each connect takes 300 ms and fails, and a thread tries twice, so the threads are still
    // running when the window goes.
    TFakeSource::NextDelayMs() = 300;
    Action("acZelMultiAccessTest")->trigger();
    ASSERT_GT(MultiAccessThreadsRunning(), 0);
    // The window goes while its threads still run and log; they end by themselves.
    Form.reset();
    // Resetting the window returns only after all threads have ended.
    EXPECT_EQ(MultiAccessThreadsRunning(), 0) << "the window waits for them when it goes";
}

TEST(TrashTask, StartAndStopTheLoad)
{
    TTrashTask task;
    EXPECT_FALSE(task.Running());
    // The rounds at creation; an unchanged count 50 ms later shows the thread is made suspended.
    const uint64_t idle = task.Rounds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(task.Rounds(), idle) << "made suspended";
    task.StartLoad();
    // A second StartLoad in a row leaves the task running and counting.
    task.StartLoad();
    EXPECT_TRUE(task.Running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to 5 s for 10000 more rounds, polling every 5 ms.
    while (task.Rounds() < idle + 10000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(task.Rounds(), idle + 10000);
    task.StopLoad();
    EXPECT_FALSE(task.Running());
    // The 20 ms let a round under way at StopLoad end before the stopped count is taken; at most
    // one more round is then allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t stopped = task.Rounds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(task.Rounds(), stopped + 1);
    // Started again just before the task is destroyed.
    task.StartLoad();
    // Going while running ends the thread too.
}
