// The byte stream of KORA's interfaces: what a host hands to the rights store to save, load
// or dump it. Sequential reads and writes at a position; the size bounds the reads.
#pragma once

#include "include/KoraTypes.h"

struct IZelStream : IUnknown {
    static constexpr GUID iid{0x5E0F7C21, 0x3A9B, 0x4D52, {0x9C, 0x1E, 0x7B, 0x2A, 0x6D, 0x4F, 0x8E, 0x13}};
    // Reads up to count bytes at the position and moves behind them. Answers the number of
    // bytes read: fewer than asked only at the end of the stream; -1 when the stream fails.
    virtual int32_t Read(void* buffer, int32_t count) = 0;  // 3
    // Writes count bytes at the position and moves behind them. Answers the number written;
    // fewer than asked (or -1) when the stream fails.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;  // 4
    virtual int64_t GetPosition() = 0;                             // 5
    virtual HRESULT SetPosition(int64_t position) = 0;             // 6
    virtual int64_t GetSize() = 0;                                 // 7
};
