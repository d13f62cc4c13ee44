#include "secctx/SecUi.h"

#include "platform/Pump.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace zel {

bool CanShowDialogs()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && IsGuiThread();
}

TQuitWatch::TQuitWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && IsGuiThread())
        app->installEventFilter(this);
}

TQuitWatch::~TQuitWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TQuitWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
        FQuitSeen = true;
    return false;
}

bool TQuitWatch::Terminating()
{
    if (FQuitSeen || !IsGuiThread())
        return FQuitSeen;
    // An event loop refuses to run once the application was told to exit (exec answers -1),
    // and ends with the application's code when a waiting quit request is delivered in it.
    constexpr int PROBED = 0x5EC1;
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(PROBED); });
    const int result = probe.exec();
    return FQuitSeen || result != PROBED;
}

void SleepPaintingOnly(uint32_t ms)
{
    SleepInSlices(ms, [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); });
}

}  // namespace zel
