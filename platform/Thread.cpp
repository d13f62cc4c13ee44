/*
 * Starts a std::function on a pthread with a chosen stack size, and joins it on destruction unless
 * it was joined or detached. Also provides a suspend gate built on a mutex and condition variable,
 * a nice-value drop for the calling thread, and a millisecond sleep that survives signals.
 */
#include "platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace zel {

TNativeThread::~TNativeThread()
{
    Join();
}

void* TNativeThread::Trampoline(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

bool TNativeThread::Start(std::function<void()> body, size_t stackSize)
{
    if (FStarted)
        return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize)
        pthread_attr_setstacksize(&attr, stackSize);
    // The body goes on the heap because the thread may run after Start returns. Trampoline then
    // owns and deletes it, or the failure branch deletes it.
    auto* heapBody = new std::function<void()>(std::move(body));
    const int rc = pthread_create(&FThread, &attr, &Trampoline, heapBody);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapBody;
        return false;
    }
    FStarted = true;
    return true;
}

void TNativeThread::Join()
{
    if (FStarted) {
        pthread_join(FThread, nullptr);
        // Clearing the flag makes repeated calls and the destructor's Join no-ops.
        FStarted = false;
    }
}

void TNativeThread::Detach()
{
    if (FStarted) {
        pthread_detach(FThread);
        FStarted = false;
    }
}

void TThreadGate::Suspend()
{
    std::lock_guard lock(FMutex);
    FSuspended = true;
}

void TThreadGate::Resume()
{
    {
        std::lock_guard lock(FMutex);
        FSuspended = false;
    }
    FOpened.notify_all();
}

bool TThreadGate::Suspended() const
{
    std::lock_guard lock(FMutex);
    return FSuspended;
}

void TThreadGate::Pass()
{
    std::unique_lock lock(FMutex);
    // The predicate rechecks the flag after spurious wake-ups.
    FOpened.wait(lock, [this] { return !FSuspended; });
}

void SetCurrentThreadLowestPriority()
{
    // Per-thread nice value; never needed for correctness, so failures are ignored.
    // A mild nice value: "lowest" means below normal, not starved under load.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
}

void SleepMs(uint32_t ms)
{
    // For example, 1500 ms becomes 1 s and 500,000,000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // On EINTR nanosleep writes the remainder back into ts, so the loop sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace zel
