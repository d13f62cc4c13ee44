// Locks: the critical section that knows its owner, and the multi-read/exclusive-write
// synchronizer.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace zel {

// A recursive lock that can say whether the calling thread holds it; list operations
// assert on HoldsLock before they touch shared data.
class TCriticalSection {
public:
    void Enter();
    bool TryEnter();
    void Leave();
    bool HoldsLock() const;

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FMutex;
    std::atomic<std::thread::id> FOwner{};
    int FDepth = 0;
};

using TMultiReadExclusiveWriteSynchronizer = std::shared_mutex;

}  // namespace zel
