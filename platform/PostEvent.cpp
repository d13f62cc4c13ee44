#include "platform/PostEvent.h"

#include <QCoreApplication>
#include <QEvent>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace zel {

#ifdef __SANITIZE_THREAD__
namespace {

// Every event, before anything in the receiver's thread looks at it: it takes the order that
// its posting thread handed over.
bool TakeOver(void** data)
{
    __tsan_acquire(data[1]);  // receiver, event, result
    return false;             // deliver as usual
}

// What HandOverCall releases and TakeOverCall acquires.
char gQueuedCalls;

// Registered before main, while the process has no other thread that could deliver events.
const bool gTakingOver = QInternal::registerCallback(QInternal::EventNotifyCallback, TakeOver);

}  // namespace
#endif

void PostEvent(QObject* receiver, QEvent* event)
{
#ifdef __SANITIZE_THREAD__
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event);
}

void HandOverCall()
{
#ifdef __SANITIZE_THREAD__
    __tsan_release(&gQueuedCalls);
#endif
}

void TakeOverCall()
{
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(&gQueuedCalls);
#endif
}

}  // namespace zel
