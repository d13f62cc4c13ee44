/*
 * Runs the diagnostic client's load test cases: threads that each connect their own client object
 * once, and a task that burns CPU between StartLoad and StopLoad. testcase_MultiAccess builds and
 * configures every TMAThrd first, then passes each to Resume, which moves it into a detached
 * thread that owns it. gRunning, guarded by gRunningLock, counts those threads from Resume until
 * their object is destroyed. MultiAccessThreadsRunning reads the count, and WaitMultiAccessThreads
 * waits on gRunningChanged for it to reach zero. NewClientItf makes each client object from the
 * source set by SetClientSource, or else from the library's factory.
 */
#include "client/CLI_Testcases.h"

#include "foundation/BIXString.h"
#include "hostkit/KORA_Interface.h"
#include "platform/WideString.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace zel {

namespace {

// Null selects the library's factory; NewClientItf loads the value once per call.
std::atomic<TClientSource> gClientSource{nullptr};

// The running multi-access threads.
std::mutex gRunningLock;
std::condition_variable gRunningChanged;
int gRunning = 0;

// notify_all wakes every waiter, and each one rechecks gRunning == 0.
void ThreadEnded()
{
    std::lock_guard lock(gRunningLock);
    --gRunning;
    gRunningChanged.notify_all();
}

uint32_t RandomBelow(uint32_t n)
{
    // Each thread has its own engine, seeded once, so no lock is needed; RandomBelow(300) gives 0
    // to 299.
    thread_local std::minstd_rand engine(std::random_device{}());
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine);
}

void Log(IKORAEvent* sink, int32_t kind, const std::string& text)
{
    if (sink)
        sink->LogMessage(kind, Utf8ToUtf16(text).c_str());
}

}  // namespace

void SetClientSource(TClientSource source)
{
    gClientSource = source;
}

void NewClientItf(IVantClient** itf)
{
    if (const TClientSource source = gClientSource.load())
        source(itf);
    else
        GetKoraClientItf(itf);
}

// ---------------------------------------------------------------------------------------

TMAThrd::TMAThrd()
{
    NewClientItf(FClient.Put());
}

TMAThrd::~TMAThrd()
{
    // The client object goes with the thread; a connected one closes its channel then.
    if (FClient)
        FClient->SetEventSink(nullptr);
    FClient.Reset();
}

void TMAThrd::AttachSink(IKORAEvent* sink)
{
    FSink = sink;
    if (FClient)
        FClient->SetEventSink(sink);
}

void TMAThrd::Resume(std::unique_ptr<TMAThrd> thread)
{
    {
        std::lock_guard lock(gRunningLock);
        // The count rises before the thread exists, so a waiter never sees zero while a thread is
        // still starting.
        ++gRunning;
    }
    try {
        std::thread([self = std::move(thread)]() mutable {
            self->Execute();
            // The object, and with it the client, is destroyed inside the thread before the count
            // drops, so reaching zero means every client is gone.
            self.reset();
            ThreadEnded();
        }).detach();
    } catch (...) {
        // When the thread cannot be started, the count is undone before the exception is passed
        // on.
        ThreadEnded();
        throw;
    }
}

void TMAThrd::ThreadLog(int32_t kind, const std::string& text)
{
    // The kernel thread id goes first in parentheses, e.g. "(12345)Multi access thread 3
    // started.".
    Log(FSink.Get(), kind, "(" + std::to_string(::syscall(SYS_gettid)) + ")" + text);
}

void TMAThrd::Execute()
{
    // A random delay of 0 to 299 ms spreads out the threads' connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(RandomBelow(300)));
    try {
        ThreadLog(0, FormatEx("Multi access thread %d started.", FIndex));
        if (!FClient)
            throw std::runtime_error("no client object");
        int32_t code = FClient->Connect();
        // Any nonzero result gets exactly one retry; if the retry also fails, only the host line
        // is skipped.
        if (code != 0)
            code = FClient->Connect();
        if (code == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            TBStr host;
            FClient->GetServerHost(host.Put());
            ThreadLog(0,
                      FormatEx("Multi access thread %d: IP %s, Port %d", FIndex, host.Str(), FClient->GetServerPort()));
        }
        ThreadLog(0, FormatEx("Multi access thread %d finished.", FIndex));
    } catch (const std::exception& e) {
        ThreadLog(0, FormatEx("Exception in Multi access thread %d. ", FIndex) + e.what());
    }
}

void testcase_MultiAccess(IKORAEvent* sink, int count, const std::string& appVersion, const std::string& appID)
{
    // A count outside 2 to 200 does nothing at all.
    if (count < 2 || count > 200)
        return;
    std::vector<std::unique_ptr<TMAThrd>> table(static_cast<size_t>(count));
    const std::u16string version = Utf8ToUtf16(appVersion);
    const std::u16string id = Utf8ToUtf16(appID);
    try {
        for (int i = 0; i < count; ++i) {
            table[static_cast<size_t>(i)] = std::make_unique<TMAThrd>();
            TMAThrd& t = *table[static_cast<size_t>(i)];
            t.SetIndex(i);
            t.AttachSink(sink);
            if (!t.Client())
                throw std::runtime_error("no client object");
            // Each discovery client takes a UDP port that the system picks.
            t.Client()->SetArpcPort(0);
            t.Client()->SetArpcMinPort(0);
            t.Client()->SetArpcMaxPort(0);
            t.Client()->SetAppVersion(version.c_str());
            t.Client()->SetAppID(id.c_str());
        }
    } catch (const std::exception& e) {
        // A failure ends the building loop, but the threads already built are still resumed below;
        // the remaining slots stay null and are skipped.
        Log(sink, 2, std::string("EXCEPTION testcase_MultiAccess - thread create: ") + e.what());
    }
    try {
        for (std::unique_ptr<TMAThrd>& t : table) {
            // Resume takes ownership and leaves the slot null. If it throws, the later entries are
            // never started and are destroyed with table.
            if (t)
                TMAThrd::Resume(std::move(t));
        }
    } catch (const std::exception& e) {
        Log(sink, 2, std::string("EXCEPTION testcase_MultiAccess - resume: ") + e.what());
    }
}

int MultiAccessThreadsRunning()
{
    std::lock_guard lock(gRunningLock);
    return gRunning;
}

bool WaitMultiAccessThreads(uint32_t timeoutMs)
{
    std::unique_lock lock(gRunningLock);
    // True when the count reached zero within timeoutMs, false on time-out.
    return gRunningChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gRunning == 0; });
}

// ---------------------------------------------------------------------------------------

TTrashTask::TTrashTask()
{
    FThread.Start([this] { Execute(); });
}

TTrashTask::~TTrashTask()
{
    // The flag is set before the gate opens, so an Execute blocked in Pass wakes up and leaves
    // after at most one more round; Join then returns.
    FTerminated = true;
    FGate.Resume();
    FThread.Join();
}

void TTrashTask::StartLoad()
{
    // StartLoad and StopLoad touch the gate only when its state differs, so a repeated call has no
    // further effect.
    if (FGate.Suspended())
        FGate.Resume();
}

void TTrashTask::StopLoad()
{
    if (!FGate.Suspended())
        FGate.Suspend();
}

void TTrashTask::Execute()
{
    double x = 0;
    while (!FTerminated) {
        FGate.Pass();
        // volatile keeps the computation from being optimised away; each round is pure
        // floating-point work, counted in FRounds.
        const volatile double y = std::pow(4.2000000042e-17, x) * std::sin(2.34345);
        if (y != 42.0)
            x += 1e-11;
        ++FRounds;
    }
}

}  // namespace zel
