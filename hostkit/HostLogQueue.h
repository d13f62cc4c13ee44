// The log lines of the library on their way to a program's window: library threads queue
// them, the window takes them on its own thread. A window that must keep up with any load
// sets limits: a line that would wait beyond the number of lines allowed, or that has waited
// longer than allowed when its turn comes, is left out and counted, so that the window
// never falls far behind and memory stays bounded. Warnings and errors (kind 1) are kept
// beyond those limits; since connection attempts are of that kind too, and peers choose how
// many they make, even they are counted once WarningFactor times the line limit of them wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace zel {

class TLogQueue {
public:
    struct TLine {
        int32_t Kind = 0;
        std::string Text;
        uint32_t Tick = 0;  // when it was queued
    };

    static constexpr size_t WarningFactor = 10;

    // maxWaiting lines at most, each waiting maxAgeMs at most; 0 for no limit.
    void SetLimits(size_t maxWaiting, uint32_t maxAgeMs);

    // Queues a line; true when the queue was empty, so that its reader needs waking.
    bool Push(int32_t kind, std::string text, uint32_t tick);
    // The next line to show at time now; false when none waits.
    bool Pop(TLine& line, uint32_t now);
    // The lines left out since the last call.
    uint64_t TakeLeftOut();
    size_t Waiting() const;

private:
    static bool NeverLeftOut(int32_t kind);

    mutable std::mutex FLock;
    std::deque<TLine> FLines;
    uint64_t FLeftOut = 0;
    size_t FWarnings = 0;  // kind 1 lines waiting
    size_t FMaxWaiting = 0;
    uint32_t FMaxAgeMs = 0;
};

}  // namespace zel
