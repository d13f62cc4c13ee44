// Events, periodic waitable timers and the "wait for any, first in priority order".
// Each waitable is a file descriptor (eventfd, timerfd), so one poll waits on all.
#pragma once

#include "platform/Fd.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace zel {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
constexpr int WAIT_TIMED_OUT = -1;

class TWaitable {
public:
    virtual ~TWaitable() = default;
    int Handle() const { return FFd.Get(); }
    // Called when a wait found the descriptor ready: takes the signal of an auto-reset
    // object. False when another waiter took it first.
    virtual bool Consume() = 0;

protected:
    TFd FFd;
};

// Manual- or auto-reset event. An auto-reset event wakes one wait and resets itself.
class TEvent : public TWaitable {
public:
    explicit TEvent(bool manualReset = false, bool initialState = false);
    void Set();
    void Reset();
    bool IsSet() const;
    // True when signalled within the time-out.
    bool Wait(uint32_t timeoutMs = INFINITE_WAIT);
    bool Consume() override;

private:
    bool FManual;
    // What the setting thread did before Set() is seen by the thread that finds the event
    // set: a manual-reset event is only looked at (poll), never read, so the descriptor
    // itself orders nothing that the language's memory model or a race detector can see.
    std::atomic<uint32_t> FSets{0};
};

// A periodic waitable timer (auto-reset): signalled at the due time and then every period.
class TWaitableTimer : public TWaitable {
public:
    TWaitableTimer();
    // dueMs 0 signals at once; periodMs 0 fires once.
    void Start(uint32_t dueMs, uint32_t periodMs);
    void Cancel();
    bool Wait(uint32_t timeoutMs = INFINITE_WAIT);
    bool Consume() override;
};

// Waits until one of the objects is signalled; returns the index of the first signalled
// object in the order given (earlier entries win when several are ready), or
// WAIT_TIMED_OUT.
int WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs);
inline int WaitForAny(std::initializer_list<TWaitable*> objects, uint32_t timeoutMs)
{
    return WaitForAny(std::span<TWaitable* const>(objects.begin(), objects.size()), timeoutMs);
}

}  // namespace zel
