#include "secctx/SecUi.h"

#include "platform/Pump.h"

#include <QApplication>
#include <QEvent>

namespace zel {

bool CanShowDialogs()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && IsGuiThread();
}

void SleepPaintingOnly(uint32_t ms)
{
    SleepInSlices(ms, [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); });
}

}  // namespace zel
