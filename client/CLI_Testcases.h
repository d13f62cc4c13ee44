// The diagnostic client's load generators: the multi-access test (many client objects that
// find the server and log in at nearly the same moment, each on a thread of its own) and the
// CPU-load thread that keeps one processor busy while connects run.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zel {

// Where the program's client objects come from: the library binding, unless a test put a
// source of its own (nullptr restores the binding).
using TClientSource = void (*)(IVantClient** itf);
void SetClientSource(TClientSource source);
void NewClientItf(IVantClient** itf);

// One thread of the multi-access test with its own client object. Made suspended; Resume
// starts it, and from then on the thread owns and frees itself.
class TMAThrd {
public:
    TMAThrd();
    ~TMAThrd();
    TMAThrd(const TMAThrd&) = delete;
    TMAThrd& operator=(const TMAThrd&) = delete;

    void AttachSink(IKORAEvent* sink);
    static void Resume(std::unique_ptr<TMAThrd> thread);

    ComPtr<IVantClient> FClient;
    ComPtr<IKORAEvent> FSink;
    int FIndex = 0;

private:
    void Execute();
    void ThreadLog(int32_t kind, const std::string& text);
};

// Starts count (2 to 200) multi-access threads that report to sink; returns at once.
void testcase_MultiAccess(IKORAEvent* sink, int count, const std::string& appVersion, const std::string& appID);

// The multi-access threads still running, and a bounded wait until none is.
int MultiAccessThreadsRunning();
bool WaitMultiAccessThreads(uint32_t timeoutMs);

// The CPU-load thread: made suspended, switched by StartLoad and StopLoad, ended and waited
// for when it goes.
class TTrashTask {
public:
    TTrashTask();
    ~TTrashTask();
    TTrashTask(const TTrashTask&) = delete;
    TTrashTask& operator=(const TTrashTask&) = delete;

    void StartLoad();
    void StopLoad();
    bool Running() const { return !FGate.Suspended(); }
    // Loop rounds so far (the load is visible as a growing count).
    uint64_t Rounds() const { return FRounds.load(); }

private:
    void Execute();

    TThreadGate FGate{true};
    std::atomic<bool> FTerminated{false};
    std::atomic<uint64_t> FRounds{0};
    TNativeThread FThread;
};

}  // namespace zel
