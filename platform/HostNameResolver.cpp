#include "platform/HostNameResolver.h"

#include "platform/Guard.h"
#include "platform/NetInfo.h"
#include "platform/Tick.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace zel {

// What the worker shares with the resolver; it outlives the resolver while a lookup runs.
struct THostNameResolver::TShared {
    struct TCachedName {
        std::string Name;
        uint32_t Tick;
    };

    TFound Found;
    TLookup Lookup;
    std::atomic<int32_t>* LiveCount = nullptr;

    std::mutex Lock;
    std::condition_variable Wake;    // an address waits, or the resolver closes
    std::condition_variable Called;  // a found call has returned
    std::deque<std::string> Waiting;
    std::unordered_set<std::string> Pending;  // waiting or being looked up
    std::unordered_map<std::string, TCachedName> Cache;
    bool Started = false;
    bool Closed = false;
    bool Calling = false;    // the worker is inside found
    bool InLookup = false;   // the worker is inside the lookup
    bool Abandoned = false;  // the resolver is gone and the worker counts in LiveCount

    bool FromCache(const std::string& ip, std::string& name)
    {
        const auto found = Cache.find(ip);
        if (found == Cache.end() || TicksSince(found->second.Tick) >= NAME_TTL_MS)
            return false;
        name = found->second.Name;
        return true;
    }
};

THostNameResolver::THostNameResolver(TFound found, std::atomic<int32_t>* liveCount, TLookup lookup)
    : FShared(std::make_shared<TShared>())
{
    FShared->Found = std::move(found);
    FShared->Lookup = lookup ? std::move(lookup) : TLookup(ReverseLookup);
    FShared->LiveCount = liveCount;
}

THostNameResolver::~THostNameResolver()
{
    std::unique_lock lock(FShared->Lock);
    FShared->Closed = true;
    FShared->Wake.notify_all();
    // A found call that runs now ends before the owner of found goes away.
    FShared->Called.wait(lock, [&] { return !FShared->Calling; });
    if (!FShared->Started)
        return;
    if (FShared->InLookup) {
        // The lookup may take as long as the system's resolver gives it; nobody waits for it.
        FShared->Abandoned = true;
        if (FShared->LiveCount)
            FShared->LiveCount->fetch_add(1);
        FWorker.Detach();
        return;
    }
    lock.unlock();
    FWorker.Join();
}

bool THostNameResolver::Cached(const std::string& ip, std::string& name)
{
    std::lock_guard lock(FShared->Lock);
    return FShared->FromCache(ip, name);
}

THostNameResolver::TResult THostNameResolver::Lookup(const std::string& ip, std::string& name)
{
    std::lock_guard lock(FShared->Lock);
    if (FShared->FromCache(ip, name))
        return TResult::Known;
    if (FShared->Pending.count(ip))
        return TResult::Queued;
    if (FShared->Closed || FShared->Waiting.size() >= MAX_WAITING)
        return TResult::Refused;
    if (!FShared->Started) {
        std::shared_ptr<TShared> shared = FShared;
        if (!FWorker.Start([shared] { Run(shared); }))
            return TResult::Refused;
        FShared->Started = true;
    }
    FShared->Waiting.push_back(ip);
    FShared->Pending.insert(ip);
    FShared->Wake.notify_one();
    return TResult::Queued;
}

void THostNameResolver::Run(const std::shared_ptr<TShared>& shared)
{
    TShared& s = *shared;
    std::unique_lock lock(s.Lock);
    for (;;) {
        s.Wake.wait(lock, [&] { return s.Closed || !s.Waiting.empty(); });
        if (s.Closed)
            break;
        const std::string ip = std::move(s.Waiting.front());
        s.Waiting.pop_front();
        s.InLookup = true;
        lock.unlock();
        const std::string name = Guarded(TQuietReport(), std::string(), [&] { return s.Lookup(ip); });
        lock.lock();
        s.InLookup = false;
        if (s.Cache.size() >= CACHE_SIZE)
            s.Cache.clear();
        s.Cache[ip] = TShared::TCachedName{name, GetTickCount()};
        s.Pending.erase(ip);
        if (s.Closed)
            break;
        s.Calling = true;
        lock.unlock();
        GuardedVoid(TQuietReport(), [&] { s.Found(ip, name); });
        lock.lock();
        s.Calling = false;
        s.Called.notify_all();
    }
    if (s.Abandoned && s.LiveCount)
        s.LiveCount->fetch_sub(1);
}

}  // namespace zel
