#include "platform/LocalTime.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

namespace zel {

TDateTime LocalNow()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The zone's offset changes only at a quarter hour, so it is looked up once per quarter
    // hour (the heartbeat of every peer asks for the time).
    static std::atomic<uint64_t> cached{~0ull};  // quarter hour in the high half, offset + 2^31 in the low
    const uint64_t quarter = static_cast<uint64_t>(tv.tv_sec) / 900;
    uint64_t packed = cached.load(std::memory_order_relaxed);
    if ((packed >> 32) != quarter) {
        tm local;
        const time_t seconds = tv.tv_sec;
        localtime_r(&seconds, &local);
        packed = (quarter << 32) | static_cast<uint32_t>(local.tm_gmtoff + 0x80000000ll);
        cached.store(packed, std::memory_order_relaxed);
    }
    const double gmtoff = static_cast<double>(static_cast<int64_t>(packed & 0xFFFFFFFFull) - 0x80000000ll);
    // Seconds east of UTC, so the value is the local wall-clock time.
    const double localSeconds = static_cast<double>(tv.tv_sec) + gmtoff + static_cast<double>(tv.tv_usec) / 1e6;
    return 25569.0 + localSeconds / 86400.0;  // 25569: days from 1899-12-30 to 1970-01-01
}

}  // namespace zel
