// The message pump of the GUI thread, as blocking waits see it: on the thread of the Qt
// application object, waits run in 10 ms slices and process pending window events between
// them; on every other thread (or without an application object) they only sleep.
// Qt is a shared library, so the program and KORA see the same application object.
#pragma once

#include <cstdint>
#include <functional>

namespace zel {

bool IsGuiThread();
// Processes pending window events when called on the GUI thread.
void PumpMessages();
// Waits the given time; on the GUI thread in 10 ms slices with the pump between them.
void SleepPumping(uint32_t ms);
// Waits the given time; on the GUI thread in 10 ms slices with between() run before each.
void SleepInSlices(uint32_t ms, const std::function<void()>& between);

}  // namespace zel
