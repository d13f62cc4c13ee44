/*
 * Runs each heartbeat thread as one loop that waits on the terminate, start, timer, stop and keep
 * events and turns the index that fired into arming or disarming the periodic timer, ending the
 * loop, or one pass per expiry. The public calls only set events and flags, so the timer and
 * FArmed are changed by the thread alone. Derived destructors call Shutdown so that the thread has
 * ended before their members go.
 */
#include "netlib/KORA_CCON_Vital.h"

#include "netlib/KORA_CCON_Slave.h"
#include "netlib/KORA_CCON_Wire.h"
#include "platform/Guard.h"

#include <string>
#include <utility>

namespace zel {

TVitalThread::TVitalThread(uint32_t interval) : FInterval(interval)
{
    if (!FThread.Start([this] { Execute(); }))
        throw std::runtime_error("Could not start the heartbeat thread");
}

TVitalThread::~TVitalThread()
{
    Shutdown();
}

void TVitalThread::Shutdown()
{
    if (!FThread.Joinable())
        return;
    FFinishing.store(true);
    FTerminateEvent.Set();
    // A suspended thread can be held at its gate on a pending expiry, so the gate opens before the
    // join.
    FGate.Resume();
    FThread.Join();
}

void TVitalThread::StartCycle()
{
    if (!Terminated())
        FStartEvent.Set();
}

void TVitalThread::StopCycle()
{
    if (!Terminated())
        FStopEvent.Set();
}

void TVitalThread::KeepCycle(bool armed)
{
    if (Terminated())
        return;
    FKeepArmed.store(armed);
    FKeepEvent.Set();
}

void TVitalThread::Finish()
{
    if (Terminated())
        return;
    FFinishing.store(true);
    FTerminateEvent.Set();
}

void TVitalThread::Execute()
{
    SetCurrentThreadLowestPriority();
    FGate.Pass();
    while (!FTerminated.load()) {
        switch (WaitForAny({&FTerminateEvent, &FStartEvent, &FTimer, &FStopEvent, &FKeepEvent}, INFINITE_WAIT)) {
        case 0:
            FTerminated.store(true);
            FTimer.Cancel();
            break;
        case 1:
            FTimer.Start(FInterval.load(), FInterval.load());
            FArmed = true;
            break;
        case 2:
            // A suspended thread holds its pass here, between passes.
            FGate.Pass();
            // After Finish or Shutdown an expiry still wakes the thread, but no pass runs.
            if (!FFinishing.load())
                DoPass();
            break;
        case 3:
            FTimer.Cancel();
            FArmed = false;
            break;
        case 4:
            // Comparing the newest wish with the thread's own view means repeated KeepCycle calls
            // make at most one change, and a timer that is already armed keeps its phase.
            if (FKeepArmed.load() && !FArmed) {
                FTimer.Start(FInterval.load(), FInterval.load());
                FArmed = true;
            } else if (!FKeepArmed.load() && FArmed) {
                FTimer.Cancel();
                FArmed = false;
            }
            break;
        default: break;
        }
    }
}

TVitalProof::TVitalProof(TVANT_TSlave* channel) : TVitalThread(KORA_DEFAULT_LIFEPING_CYCLE), FChannel(channel)
{
}

TVitalProof::~TVitalProof()
{
    Shutdown();
}

void TVitalProof::Finish()
{
    // Without this, a timer expiry that reaches the gate first would hold the thread there and
    // keep it from ending.
    if (Suspended())
        Resume();
    TVitalThread::Finish();
}

void TVitalProof::DoProof()
{
    // A lost heartbeat shows on the server; the next one comes a period later.
    GuardedVoid(TQuietReport(), [&] {
        if (FChannel)
            FChannel->SendCommandText(cmdLifeping, std::string());
    });
}

TVitalCheck::TVitalCheck(std::function<void(TVitalCheck&)> pass)
    : TVitalThread(DEFAULT_INTERVAL), FPass(std::move(pass))
{
}

TVitalCheck::~TVitalCheck()
{
    Shutdown();
}

}  // namespace zel
