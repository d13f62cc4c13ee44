// Posting a window event from any thread to an object of another thread.
#pragma once

class QEvent;
class QObject;

namespace zel {

// QCoreApplication::postEvent, which takes the event. What the posting thread did before
// happens before the event reaches its receiver; Qt's event queue gives that order, and
// this call also tells the race detector of a build with it, which cannot see inside the
// system's Qt library.
void PostEvent(QObject* receiver, QEvent* event);

// For a call queued to another thread's loop by other means (QMetaObject::invokeMethod): the
// queueing thread calls HandOverCall() just before it queues the call, and the call begins
// with TakeOverCall(), before it reads what it was given. Qt orders the two itself; these
// only tell the race detector of a build with one, and do nothing in any other build.
void HandOverCall();
void TakeOverCall();

}  // namespace zel
