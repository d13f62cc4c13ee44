// The end of a session as this platform asks it of a program: SIGTERM (the desktop logging
// out, the system shutting down, a service manager) or SIGINT from a terminal. It cannot be
// refused. The signal handler only records the request; the GUI thread then runs the
// program's own end, so that the program's units end in order.
#pragma once

#include <functional>

namespace zel {

// Catches the two signals from now on; a request that comes before OnSessionEnd waits for
// it. May be called before the Qt application object exists.
void CatchSessionEnd();

// Sets what a request does: onEnd runs on the thread of the application object, in its
// event loop (a request that came before the loop runs is handled once it does). Needs the
// Qt application object; catches the signals when CatchSessionEnd was not called; a second
// call replaces onEnd, nullptr drops it.
void OnSessionEnd(std::function<void()> onEnd);

}  // namespace zel
