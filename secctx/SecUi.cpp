/*
 * Dialogs are allowed exactly when a message box may be shown. The wait runs in slices and flushes
 * only pending update requests.
 */
#include "secctx/SecUi.h"

#include "foundation/BoxOrStderr.h"
#include "platform/Pump.h"

#include <QCoreApplication>
#include <QEvent>

namespace zel {

bool CanShowDialogs()
{
    return CanShowBox();
}

void SleepPaintingOnly(uint32_t ms)
{
    SleepInSlices(ms, [] {
        // Only UpdateRequest events are sent; returning true lets the wait go on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        return true;
    });
}

}  // namespace zel
