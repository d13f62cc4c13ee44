// A task that runs on a thread of its own when asked: at most once per interval, and always
// once more after the last request. A burst of requests costs one run per interval, and the
// run after the burst sees its final state.
#pragma once

#include "platform/Event.h"
#include "platform/Thread.h"

#include <cstdint>
#include <functional>

namespace zel {

class TCoalescedTask {
public:
    // Starts the thread; raises std::runtime_error when it cannot be started.
    TCoalescedTask(std::function<void()> task, uint32_t intervalMs);
    // Ends the thread; a requested run that has not begun is dropped.
    ~TCoalescedTask();
    TCoalescedTask(const TCoalescedTask&) = delete;
    TCoalescedTask& operator=(const TCoalescedTask&) = delete;

    // From any thread; never waits.
    void Request() { FWake.Set(); }

private:
    void Run();

    std::function<void()> FTask;
    const uint32_t FInterval;
    TEvent FWake{false, false};
    TEvent FStop{true, false};
    TNativeThread FThread;
};

}  // namespace zel
