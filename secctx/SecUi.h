// The host's user interface as the security context sees it: whether dialogs can be shown
// on the calling thread, and a wait that keeps only the windows drawn. Whether the
// application is quitting is the pump's answer (platform/Pump.h).
#pragma once

#include <cstdint>

namespace zel {

// True when the process has a widget application object and this is its thread: only
// then may the context show a box or a dialog, or touch the application object at all.
bool CanShowDialogs();

// Waits the given time. On the GUI thread the waiting window updates are drawn meanwhile,
// and nothing else is dispatched (no input, no timers, no posted events of the host).
void SleepPaintingOnly(uint32_t ms);

}  // namespace zel
