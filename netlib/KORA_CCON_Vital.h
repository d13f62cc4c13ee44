// The heartbeat threads: TVitalProof sends a client's heartbeat once per cycle, TVitalCheck
// has the server count its silent peers once per watchdog interval. Both sleep on three
// events and a periodic timer and run one pass per expiry.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace zel {

class TVANT_TSlave;

// The watchdog's interval for a heartbeat cycle: 1.3 cycles, so that a heartbeat that comes
// a little late still counts.
constexpr uint32_t WatchdogInterval(uint32_t cycle)
{
    return static_cast<uint32_t>(uint64_t(cycle) * 13 / 10);
}

class TVitalThread {
public:
    TVitalThread(const TVitalThread&) = delete;
    TVitalThread& operator=(const TVitalThread&) = delete;
    virtual ~TVitalThread();

    // The thread starts suspended; the owner lets it run right after construction.
    void Resume() { FGate.Resume(); }
    // Suspension takes effect between passes: no pass runs while the thread is suspended.
    void Suspend() { FGate.Suspend(); }
    bool Suspended() const { return FGate.Suspended(); }

    // Arm the timer (a new phase: the first pass one interval from now), disarm it, end
    // the thread. None does anything once the thread has terminated.
    void StartCycle();
    void StopCycle();
    // Armed or not, as asked last: arming a timer that is already armed keeps its phase.
    // Only the newest wish counts, however the thread's wake-ups fall.
    void KeepCycle(bool armed);
    virtual void Finish();
    bool Terminated() const { return FTerminated.load(); }

    // The timer period in milliseconds; the owner sets it before StartCycle.
    uint32_t Interval() const { return FInterval.load(); }
    void SetInterval(uint32_t ms) { FInterval.store(ms); }

protected:
    explicit TVitalThread(uint32_t interval);
    // One pass per timer expiry, on the thread.
    virtual void DoPass() = 0;
    // Ends the thread and waits for it, also when it is suspended; derived destructors
    // call it so that no pass runs on a half-destroyed object.
    void Shutdown();

private:
    void Execute();

    std::atomic<uint32_t> FInterval;
    TWaitableTimer FTimer;
    TEvent FStartEvent{false, false};
    TEvent FStopEvent{false, false};
    TEvent FTerminateEvent{false, false};
    TEvent FKeepEvent{false, false};
    std::atomic<bool> FKeepArmed{false};
    bool FArmed = false;  // the thread's own view of its timer
    TThreadGate FGate{true};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinishing{false};
    TNativeThread FThread;
};

// The client's heartbeat sender.
class TVitalProof : public TVitalThread {
public:
    // The heartbeats go through channel, which must outlive the thread (none: nothing is sent).
    explicit TVitalProof(TVANT_TSlave* channel);
    ~TVitalProof() override;
    // Lets a suspended thread run first, so that it can end.
    void Finish() override;

protected:
    void DoPass() override { DoProof(); }

private:
    void DoProof();
    TVANT_TSlave* FChannel;
};

// The server's watchdog: it keeps the time, and the server's pass does the work.
class TVitalCheck : public TVitalThread {
public:
    static constexpr uint32_t DEFAULT_INTERVAL = WatchdogInterval(KORA_DEFAULT_LIFEPING_CYCLE);
    // pass runs on this thread once per expiry, given the watchdog (its interval, and the
    // disarming when nobody is left to watch).
    explicit TVitalCheck(std::function<void(TVitalCheck&)> pass);
    ~TVitalCheck() override;

protected:
    void DoPass() override { FPass(*this); }

private:
    std::function<void(TVitalCheck&)> FPass;
};

}  // namespace zel
