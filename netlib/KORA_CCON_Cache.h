// The client's answer cache: the answer frames of cacheable queries, by code, valid for an
// hour after they were stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class TCmdCache {
public:
    enum class TLookup { Absent, Expired, Valid };

    // Seconds an entry stays valid.
    uint32_t Lifetime = 3600;

    // A valid entry gives a copy of its frame (with its trailing NUL byte). `now` is the tick
    // count in milliseconds; entries compare their age modulo 2^32.
    TLookup Lookup(uint32_t code, std::string& frame, uint32_t now) const;
    TLookup Lookup(uint32_t code, std::string& frame) const;
    // Replaces the entry of the code, or inserts one at its sorted place.
    void Store(uint32_t code, const std::string& frame, uint32_t now);
    void Store(uint32_t code, const std::string& frame);
    void Clear();
    size_t Count() const { return FEntries.size(); }

private:
    struct TEntry {
        uint32_t Code;
        std::string Frame;
        uint32_t Tick;
    };
    // The first entry whose code is not below the given one.
    size_t LowerBound(uint32_t code) const;

    std::vector<TEntry> FEntries;  // ascending by code
};

}  // namespace zel
