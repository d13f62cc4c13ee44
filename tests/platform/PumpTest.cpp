// The pumped waits of the GUI thread: they keep the events flowing, and they end as soon as
// the application is quitting, however it was told to quit; off the GUI thread they sleep.
#include "platform/Pump.h"
#include "platform/TcpConnection.h"
#include "platform/UdpSocket.h"
#include "tests/common/GuiApp.h"
#include "tests/common/ModalAnswers.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <thread>

using namespace zel;

namespace {

// Long enough that a wait that does not end early fails the test's time limit as well.
constexpr uint32_t LONG_WAIT_MS = 20000;

struct TQuitWay {
    const char* Name;
    // Done before the wait starts.
    std::function<void()> Before;
    // Done by a timer while the wait runs.
    std::function<void()> During;
};

const TQuitWay QUIT_WAYS[] = {
    {"exit before", [] { QCoreApplication::exit(0); }, nullptr},
    {"quit event posted before",
     [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); }, nullptr},
    {"exit during", nullptr, [] { QCoreApplication::exit(3); }},
    {"quit event posted during", nullptr,
     [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); }},
};

// Runs wait on the GUI thread with the application quitting as way says, then lets the
// application run its loops again.
void RunQuitting(const TQuitWay& way, const std::function<void()>& wait)
{
    if (way.Before)
        way.Before();
    if (way.During)
        QTimer::singleShot(50, way.During);
    wait();
    zeltest::ResetQuit();
}

}  // namespace

TEST(GuiPump, WaitsEndWhenTheApplicationQuits)
{
    zeltest::GuiApp();
    for (const TQuitWay& way : QUIT_WAYS) {
        SCOPED_TRACE(way.Name);
        RunQuitting(way, [] { EXPECT_FALSE(SleepPumping(LONG_WAIT_MS)); });
        // A socket wait ends as a time-out.
        RunQuitting(way, [] {
            TUdpSocket socket;
            socket.Bind("127.0.0.1", 0);
            EXPECT_FALSE(WaitReadable(socket.Handle(), LONG_WAIT_MS));
            EXPECT_EQ(PollSocket(socket.Handle(), POLLIN, LONG_WAIT_MS), 0);
        });
    }
    // A host that quits from inside its running loop.
    bool whole = true;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [] { QCoreApplication::quit(); });
        whole = SleepPumping(LONG_WAIT_MS);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(whole);
}

TEST(GuiPump, WaitsAreWholeAgainOnceTheLoopHasEnded)
{
    zeltest::GuiApp();
    QCoreApplication::exit(0);
    EXPECT_TRUE(ApplicationQuitting());
    zeltest::ResetQuit();
    EXPECT_FALSE(ApplicationQuitting());
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(SleepPumping(100));
    EXPECT_TRUE(fired);
}

// Another thread sees no quitting and waits its whole time, also while the GUI thread's
// application is quitting.
TEST(GuiPump, OtherThreadsOnlySleep)
{
    zeltest::GuiApp();
    QCoreApplication::exit(0);
    bool quitting = true;
    bool whole = false;
    std::thread([&] {
        quitting = ApplicationQuitting();
        whole = SleepPumping(50);
    }).join();
    EXPECT_FALSE(quitting);
    EXPECT_TRUE(whole);
    zeltest::ResetQuit();
}
