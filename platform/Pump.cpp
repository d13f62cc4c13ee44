#include "platform/Pump.h"

#include "platform/Thread.h"
#include "platform/Tick.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace zel {

namespace {

// What the pass's own loop answers when it ends by itself; any other answer is the
// application's exit code or the refusal of a loop once the application was told to exit.
constexpr int PASS_ENDED = 0x50A55ED;

}  // namespace

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool PumpMessages()
{
    if (!IsGuiThread())
        return false;
    // Qt has no query for "told to exit"; an event loop shows it: once the application was
    // told to exit, a loop refuses to start (-1), and exit ends every running loop with the
    // application's code. So the pending events are processed in a pass of a loop of our
    // own. Entering a loop drops the quit requests posted to the application object: they
    // are delivered before, so that the application takes them.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::Quit);
    QEventLoop pass;
    QTimer::singleShot(0, &pass, [&pass] { pass.exit(PASS_ENDED); });
    return pass.exec() != PASS_ENDED;
}

bool ApplicationQuitting()
{
    return PumpMessages();
}

bool SleepInSlices(uint32_t ms, const std::function<bool()>& between)
{
    if (!IsGuiThread()) {
        SleepMs(ms);
        return true;
    }
    const uint32_t start = GetTickCount();
    for (;;) {
        if (!between())
            return false;
        const uint32_t elapsed = TicksSince(start);
        if (elapsed >= ms)
            return true;
        SleepMs(ms - elapsed < 10 ? ms - elapsed : 10);
    }
}

bool SleepPumping(uint32_t ms)
{
    return SleepInSlices(ms, [] { return !PumpMessages(); });
}

}  // namespace zel
