// Host names of peer addresses, looked up away from the threads that serve the peers: one
// worker asks the system's resolver for one address at a time, a short-lived cache keeps
// the answers, and a bounded queue holds the addresses that wait. A name server that never
// answers delays only the names, never the caller.
#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class THostNameResolver {
public:
    // Called on the worker thread with an address that was queued and its name ("" when it
    // has none), never while the resolver's own lock is held.
    using TFound = std::function<void(const std::string& ip, const std::string& name)>;
    // The lookup itself: the system's reverse lookup unless a test gives another.
    using TLookup = std::function<std::string(const std::string& ip)>;

    // Addresses waiting for the worker at most; more are not looked up.
    static constexpr size_t MAX_WAITING = 1024;
    // Names are looked up again after this long; the cache forgets everything at its size.
    static constexpr uint32_t NAME_TTL_MS = 60000;
    static constexpr size_t CACHE_SIZE = 4096;

    // liveCount (may be null) counts a worker that outlives the resolver inside a lookup
    // that has not returned yet, so that the module holding its code stays loaded.
    explicit THostNameResolver(TFound found, std::atomic<int32_t>* liveCount = nullptr, TLookup lookup = {});
    // After it returns, found is never called again. It does not wait for a lookup that
    // runs: the worker ends on its own once the lookup returns.
    ~THostNameResolver();
    THostNameResolver(const THostNameResolver&) = delete;
    THostNameResolver& operator=(const THostNameResolver&) = delete;

    enum class TResult {
        Known,    // name holds the cached name
        Queued,   // found follows for this address (also when it was queued before)
        Refused,  // the queue is full or the worker cannot run: no name follows
    };
    TResult Lookup(const std::string& ip, std::string& name);
    // The cached name only; false when the cache has none.
    bool Cached(const std::string& ip, std::string& name);

private:
    struct TShared;
    static void Run(const std::shared_ptr<TShared>& shared);

    std::shared_ptr<TShared> FShared;
    TNativeThread FWorker;  // under FShared's lock
};

}  // namespace zel
