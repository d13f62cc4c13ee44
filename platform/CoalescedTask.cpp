#include "platform/CoalescedTask.h"

#include "platform/Tick.h"

#include <stdexcept>

namespace zel {

TCoalescedTask::TCoalescedTask(std::function<void()> task, uint32_t intervalMs)
    : FTask(std::move(task)), FInterval(intervalMs)
{
    if (!FThread.Start([this] { Run(); }))
        throw std::runtime_error("Could not start a task thread");
}

TCoalescedTask::~TCoalescedTask()
{
    FStop.Set();
    FThread.Join();
}

void TCoalescedTask::Run()
{
    uint32_t last = GetTickCount() - FInterval;
    for (;;) {
        if (WaitForAny({&FStop, &FWake}, INFINITE_WAIT) != 1)
            return;
        // Requests that come while the run waits for its turn or runs are served together,
        // by this run or the next.
        const uint32_t since = TicksSince(last);
        if (since < FInterval && FStop.Wait(FInterval - since))
            return;
        last = GetTickCount();
        FWake.Wait(0);  // this run serves every request made until now
        try {
            FTask();
        } catch (...) {
            // The task reports its own faults; the next request runs it again.
        }
    }
}

}  // namespace zel
