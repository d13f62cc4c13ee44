/*
 * Wraps a recursive mutex with an owner id and a nesting depth; the outermost Leave clears the
 * owner.
 */
#include "platform/Sync.h"

namespace zel {

void TCriticalSection::Enter()
{
    FMutex.lock();
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++FDepth;
}

bool TCriticalSection::TryEnter()
{
    if (!FMutex.try_lock())
        return false;
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++FDepth;
    return true;
}

void TCriticalSection::Leave()
{
    // The owner is cleared before the unlock, so this cannot overwrite the id that the next owner
    // stores.
    if (--FDepth == 0)
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
    FMutex.unlock();
}

bool TCriticalSection::HoldsLock() const
{
    return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace zel
