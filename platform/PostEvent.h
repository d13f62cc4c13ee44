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

}  // namespace zel
