#include "platform/Pump.h"

#include "platform/Thread.h"
#include "platform/Tick.h"

#include <QCoreApplication>
#include <QThread>

namespace zel {

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void PumpMessages()
{
    if (IsGuiThread())
        QCoreApplication::processEvents();
}

void SleepInSlices(uint32_t ms, const std::function<void()>& between)
{
    if (!IsGuiThread()) {
        SleepMs(ms);
        return;
    }
    const uint32_t start = GetTickCount();
    for (;;) {
        between();
        const uint32_t elapsed = TicksSince(start);
        if (elapsed >= ms)
            return;
        SleepMs(ms - elapsed < 10 ? ms - elapsed : 10);
    }
}

void SleepPumping(uint32_t ms)
{
    SleepInSlices(ms, PumpMessages);
}

}  // namespace zel
