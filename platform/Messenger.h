// Pop-up messages to a user on another machine, through the messenger program
// (`smbclient -M TARGET`): started without a shell, the message on its standard input.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// The result when no messenger can be started (also: it did not end in time, or it was
// killed by a signal).
constexpr int32_t MESSENGER_NOT_AVAILABLE = 2136;

// How long a messenger may take before it is stopped; it has its own network time-outs
// well below this.
constexpr uint32_t MESSENGER_TIMEOUT_MS = 60000;

// Runs `program -M target [-U from] -N` (program looked up on PATH unless it holds a '/'),
// each value one argument, with text on its standard input. Returns 0 when it reported
// success, its exit status when it reported failure, MESSENGER_NOT_AVAILABLE otherwise.
int32_t SendMessengerPopup(const std::string& program, const std::string& target, const std::string& from,
                           const std::string& text, uint32_t timeoutMs = MESSENGER_TIMEOUT_MS);

}  // namespace zel
