/*
 * Implements the bounded log queue that library threads fill with Push and the window thread
 * drains with Pop, each call under the one lock. Push refuses and counts a line once the queue is
 * at its limit, and warnings are checked against their own larger limit. Pop drops and counts
 * lines that are too old, but never warnings, and TakeLeftOut hands over that count and resets it.
 */
#include "hostkit/HostLogQueue.h"

#include "include/KORA_TLB.h"

namespace zel {

bool TLogQueue::NeverLeftOut(int32_t kind)
{
    return kind == KORA_LOG_WARNING;
}

void TLogQueue::SetLimits(size_t maxWaiting, uint32_t maxAgeMs)
{
    std::lock_guard<std::mutex> hold(FLock);
    FMaxWaiting = maxWaiting;
    FMaxAgeMs = maxAgeMs;
}

bool TLogQueue::Push(int32_t kind, std::string text, uint32_t tick)
{
    std::lock_guard<std::mutex> hold(FLock);
    const bool wasEmpty = FLines.empty();
    const bool warning = NeverLeftOut(kind);
    // With a limit of 100, an ordinary line is refused once 100 lines wait, and a warning only
    // once 1000 warnings wait; a limit of 0 makes full true, which the next check ignores.
    const bool full = warning ? FWarnings >= FMaxWaiting * WarningFactor : FLines.size() >= FMaxWaiting;
    if (FMaxWaiting > 0 && full) {
        ++FLeftOut;
        return false;
    }
    FLines.push_back(TLine{kind, std::move(text), tick});
    FWarnings += warning ? 1 : 0;
    return wasEmpty;
}

bool TLogQueue::Pop(TLine& line, uint32_t now)
{
    std::lock_guard<std::mutex> hold(FLock);
    while (!FLines.empty()) {
        TLine& next = FLines.front();
        // Every line leaving the front lowers the warning count, whether it is shown or dropped,
        // so FWarnings keeps matching the queue.
        FWarnings -= NeverLeftOut(next.Kind) ? 1 : 0;
        // The tick count wraps; the difference does not.
        const bool tooOld = FMaxAgeMs > 0 && now - next.Tick > FMaxAgeMs && !NeverLeftOut(next.Kind);
        if (!tooOld) {
            line = std::move(next);
            FLines.pop_front();
            return true;
        }
        ++FLeftOut;
        FLines.pop_front();
    }
    return false;
}

uint64_t TLogQueue::TakeLeftOut()
{
    std::lock_guard<std::mutex> hold(FLock);
    const uint64_t count = FLeftOut;
    FLeftOut = 0;
    return count;
}

size_t TLogQueue::Waiting() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FLines.size();
}

}  // namespace zel
