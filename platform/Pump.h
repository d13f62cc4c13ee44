// The message pump of the GUI thread, as blocking waits see it: on the thread of the Qt
// application object, waits run in 10 ms slices and process pending window events between
// them, and end as soon as the application is quitting; on every other thread (or without
// an application object) they only sleep.
// Qt is a shared library, so the program and KORA see the same application object.
#pragma once

#include <cstdint>
#include <functional>

namespace zel {

bool IsGuiThread();

// Processes pending window events when called on the GUI thread, a quit request that waits
// for the application object first. True when the application is quitting afterwards: it
// was told to exit (exit, quit, or a quit request that reached it) and its main event loop
// has not ended yet. Off the GUI thread it does nothing and answers false: nothing is
// dispatched there, so a quit request cannot be seen.
bool PumpMessages();
// Whether the application is quitting, as PumpMessages answers it (and so after the
// pending window events have been processed).
bool ApplicationQuitting();
// Waits the given time; on the GUI thread in 10 ms slices with the pump between them,
// ending early when the application is quitting. True when the whole time was waited.
bool SleepPumping(uint32_t ms);
// Waits the given time; on the GUI thread in 10 ms slices with between() run before each,
// ending early when it answers false. True when the whole time was waited.
bool SleepInSlices(uint32_t ms, const std::function<bool()>& between);

}  // namespace zel
