// Threads: a native thread with a chosen stack size, the suspend/resume gate, priority.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

namespace zel {

// Library threads run on small stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' larger frames need room.
constexpr size_t STACK_SCALE = 4;
#else
constexpr size_t STACK_SCALE = 1;
#endif
constexpr size_t SMALL_THREAD_STACK = 256 * 1024 * STACK_SCALE;
// A server holds one thread per peer, so these stacks are smaller still: room for the
// command loop and the host's event sink, with ample margin.
constexpr size_t PEER_THREAD_STACK = 64 * 1024 * STACK_SCALE;

// A joinable native thread. The destructor joins a thread that was not joined.
class TNativeThread {
public:
    TNativeThread() = default;
    TNativeThread(const TNativeThread&) = delete;
    TNativeThread& operator=(const TNativeThread&) = delete;
    ~TNativeThread();

    // False when the system could not create the thread.
    bool Start(std::function<void()> body, size_t stackSize = SMALL_THREAD_STACK);
    void Join();
    void Detach();
    bool Joinable() const { return FStarted; }

private:
    static void* Trampoline(void* arg);
    pthread_t FThread{};
    bool FStarted = false;
};

// Suspension for threads that cannot be stopped at an arbitrary point: the thread calls
// Pass() between units of work and blocks there while suspended.
class TThreadGate {
public:
    explicit TThreadGate(bool suspended = false) : FSuspended(suspended) {}
    void Suspend();
    void Resume();
    bool Suspended() const;
    // Blocks while suspended; returns at once when the gate is open.
    void Pass();

private:
    mutable std::mutex FMutex;
    std::condition_variable FOpened;
    bool FSuspended;
};

// Lowers the calling thread to the lowest scheduling priority (best effort).
void SetCurrentThreadLowestPriority();

void SleepMs(uint32_t ms);

}  // namespace zel
