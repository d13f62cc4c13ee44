/*
 * Answer frames are kept in a vector sorted by code, so lookups and stores find their place by
 * binary search. A store overwrites an entry or inserts one in order, and ages are measured in
 * millisecond ticks that may wrap.
 */
#include "netlib/KORA_CCON_Cache.h"

#include "platform/Tick.h"

namespace zel {

size_t TCmdCache::LowerBound(uint32_t code) const
{
    size_t low = 0;
    size_t high = FEntries.size();
    while (low < high) {
        // e.g. with codes {2,5,9}, code 5 gives 1 and code 6 gives 2.
        const size_t mid = low + (high - low) / 2;
        if (FEntries[mid].Code < code)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

TCmdCache::TLookup TCmdCache::Lookup(uint32_t code, std::string& frame, uint32_t now) const
{
    const size_t at = LowerBound(code);
    if (at >= FEntries.size() || FEntries[at].Code != code)
        return TLookup::Absent;
    const TEntry& entry = FEntries[at];
    // The 32-bit subtraction survives tick wrap: stored at 0xFFFFFF00 and read at 0x100, the age
    // is 512 ms. The limit is widened before multiplying, and an age equal to it counts as
    // expired.
    if (static_cast<uint64_t>(static_cast<uint32_t>(now - entry.Tick)) >= static_cast<uint64_t>(Lifetime) * 1000u)
        return TLookup::Expired;
    frame = entry.Frame;
    return TLookup::Valid;
}

TCmdCache::TLookup TCmdCache::Lookup(uint32_t code, std::string& frame) const
{
    return Lookup(code, frame, GetTickCount());
}

void TCmdCache::Store(uint32_t code, const std::string& frame, uint32_t now)
{
    const size_t at = LowerBound(code);
    if (at < FEntries.size() && FEntries[at].Code == code) {
        FEntries[at].Frame = frame;
        FEntries[at].Tick = now;
        return;
    }
    FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), TEntry{code, frame, now});
}

void TCmdCache::Store(uint32_t code, const std::string& frame)
{
    Store(code, frame, GetTickCount());
}

void TCmdCache::Clear()
{
    while (!FEntries.empty())
        FEntries.pop_back();
}

}  // namespace zel
