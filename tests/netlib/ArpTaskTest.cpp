// The discovery command task: its status codes, time-out and reuse.
#include "netlib/uARP.h"
#include "platform/Tick.h"
#include "tests/common/GuiApp.h"
#include "tests/common/ModalAnswers.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel;

namespace {

// A task whose start result and answers the test decides.
class TScriptedTask : public TARPTask {
public:
    ~TScriptedTask() override { Shutdown(); }

    std::atomic<int32_t> StartResult{0};
    std::atomic<int> RespondAtTick{-1};  // signal a response at this tick
    std::atomic<bool> Accept{false};     // OnResponse accepts it
    std::atomic<int> Ticks{0};
    std::atomic<int> Responses{0};
    std::atomic<uint32_t> StartedCommand{0};

protected:
    int32_t OnStart(uint32_t command) override
    {
        StartedCommand = command;
        Ticks = 0;
        return StartResult;
    }
    void OnTick() override
    {
        if (++Ticks == RespondAtTick)
            SignalResponse();
    }
    void OnResponse(uint32_t, int32_t& status) override
    {
        ++Responses;
        if (HoldResponse) {
            // Stays in the answer until the application quits and its waiting owner has
            // given up on the command.
            InResponse = true;
            for (int i = 0; i < 2000 && !QuitRequested; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (Accept)
            status = ARP_TASK_DONE;
    }

public:
    std::atomic<bool> HoldResponse{false};
    std::atomic<bool> InResponse{false};
    std::atomic<bool> QuitRequested{false};
};

uint32_t Timed(TScriptedTask& task, uint32_t command)
{
    TArpRecord record{};
    const uint32_t start = GetTickCount();
    task.RunCommand(command, &record, true);
    return TicksSince(start);
}

}  // namespace

TEST(ArpTask, StatusOfEachEnding)
{
    TScriptedTask task;
    EXPECT_EQ(task.Timeout(), 2000u);
    task.SetTimeout(3000);

    // No command: fails at once.
    TArpRecord record{};
    task.RunCommand(0, &record, true);
    EXPECT_EQ(task.Status(), ARP_TASK_FAILED);

    // A start that fails releases the waiting caller at once.
    task.StartResult = 10013;
    EXPECT_LT(Timed(task, arpResolveServer), 1500u);
    EXPECT_EQ(task.Status(), ARP_TASK_FAILED);
    EXPECT_EQ(task.StartedCommand.load(), arpResolveServer);

    // No answer: time-out after the task's time-out.
    task.SetTimeout(400);
    task.StartResult = 0;
    uint32_t elapsed = Timed(task, arpResolveName);
    EXPECT_EQ(task.Status(), ARP_TASK_TIMEOUT);
    EXPECT_GE(elapsed, 380u);
    EXPECT_LT(elapsed, 2000u);

    // An answer that OnResponse accepts ends the command at once (second tick, ~200 ms).
    task.SetTimeout(3000);
    task.RespondAtTick = 2;
    task.Accept = true;
    elapsed = Timed(task, arpResolveServer);
    EXPECT_EQ(task.Status(), ARP_TASK_DONE);
    EXPECT_LT(elapsed, 2500u);

    // An answer it does not accept leaves the task listening until the time-out.
    task.SetTimeout(600);
    task.Accept = false;
    task.Responses = 0;
    elapsed = Timed(task, arpResolveServer);
    EXPECT_EQ(task.Status(), ARP_TASK_TIMEOUT);
    EXPECT_EQ(task.Responses.load(), 1);
    EXPECT_GE(elapsed, 580u);

    task.StopTask();
    task.WaitFor();
    EXPECT_EQ(task.Status(), ARP_TASK_TERMINATED);
    EXPECT_TRUE(task.Terminated());
}

TEST(ArpTask, StopsWithoutEverRunning)
{
    TScriptedTask task;
    task.StopTask();
    task.WaitFor();
    EXPECT_EQ(task.Status(), ARP_TASK_TERMINATED);
}

// A host that quits while its GUI thread waits for a query: the wait ends at once as a
// time-out, and the task has let go of the record by then (it ticks no more); while the
// application is quitting a waited query is not even started.
TEST(GuiArpTask, QuittingApplicationEndsTheWait)
{
    zeltest::GuiApp();
    TScriptedTask task;
    task.SetTimeout(10000);
    QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
    EXPECT_LT(Timed(task, arpResolveServer), 5000u);
    EXPECT_EQ(task.Status(), ARP_TASK_TIMEOUT);
    const int ticks = task.Ticks;
    EXPECT_GE(ticks, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // three ticks' time
    EXPECT_EQ(task.Ticks.load(), ticks);

    task.StartedCommand = 0;
    EXPECT_LT(Timed(task, arpResolveName), 5000u);
    EXPECT_EQ(task.Status(), ARP_TASK_TIMEOUT);
    EXPECT_EQ(task.StartedCommand.load(), 0u);

    // Once the application's loop has ended, queries wait for their answers again.
    zeltest::ResetQuit();
    task.SetTimeout(300);
    EXPECT_GE(Timed(task, arpResolveName), 280u);
    EXPECT_EQ(task.Status(), ARP_TASK_TIMEOUT);
    EXPECT_EQ(task.StartedCommand.load(), arpResolveName);
}

// The application quits while the task is taking the answer that ends the command: the
// owner's wait still ends, with the answer the task accepted.
TEST(GuiArpTask, QuittingWhileTheAnswerIsTakenEndsTheWait)
{
    zeltest::GuiApp();
    TScriptedTask task;
    task.SetTimeout(10000);
    task.RespondAtTick = 1;
    task.Accept = true;
    task.HoldResponse = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (task.InResponse && !task.QuitRequested) {
            task.QuitRequested = true;
            QCoreApplication::exit(0);
        }
    });
    poll.start(1);

    // Should the wait never end, the task is stopped after a while, which ends it too.
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        for (int i = 0; i < 600 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!returned) {
            rescued = true;
            task.StopTask();
        }
    });
    TArpRecord record{};
    task.RunCommand(arpResolveServer, &record, true);
    returned = true;
    rescue.join();
    poll.stop();
    zeltest::ResetQuit();

    EXPECT_FALSE(rescued.load());
    EXPECT_TRUE(task.QuitRequested.load());
    EXPECT_EQ(task.Status(), ARP_TASK_DONE);
}
