// The tick count: milliseconds of the monotonic clock, wrapping at 2^32
// (compare ticks by their difference, which survives the wrap).
#pragma once

#include <cstdint>
#include <ctime>

namespace zel {

inline uint32_t GetTickCount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// Milliseconds from `since` to now, correct across one wrap of the tick count.
inline uint32_t TicksSince(uint32_t since)
{
    return GetTickCount() - since;
}

}  // namespace zel
