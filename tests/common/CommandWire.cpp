/*
 * Builds the bytes that scripted servers and raw peers exchange over the command channel, and cuts
 * received bytes into command lines. TakeCommandLine uses NamesCommand to spot the three login
 * codes whose line carries a length-prefixed block.
 */
#include "tests/common/CommandWire.h"

#include <strings.h>

#include <cstdint>

namespace zeltest {

std::string AcceptedGreeting()
{
    return "Welcome to the ZEL\r\n01000000\r\n";
}

std::string LoginLine(const std::string& code, const std::string& text)
{
    // The length byte counts the text and its NUL: "bob" gives byte 4, then bob, then a NUL.
    return code + "\r\n" + std::string(1, static_cast<char>(text.size() + 1)) + text + std::string(1, '\0');
}

bool NamesCommand(const std::string& line, const std::string& text)
{
    if (line.size() < text.size() || ::strncasecmp(line.c_str(), text.c_str(), text.size()) != 0)
        return false;
    // With text "ab", the lines "AB" and "ab x" match, but "abc" does not.
    return line.size() == text.size() || line[text.size()] == ' ';
}

bool TakeCommandLine(std::string& pending, std::string& line)
{
    const size_t lf = pending.find("\r\n");
    if (lf == std::string::npos)
        return false;
    std::string candidate = pending.substr(0, lf);
    size_t used = lf + 2;
    // The three login lines carry a block: its length byte and data.
    if (NamesCommand(candidate, "01000004") || NamesCommand(candidate, "02000004")
        || NamesCommand(candidate, "03000004")) {
        // Both the length byte and that many data bytes must have arrived. Otherwise pending stays
        // whole for a later call.
        if (pending.size() < used + 1 || pending.size() < used + 1 + static_cast<uint8_t>(pending[used]))
            return false;
        used += 1 + static_cast<uint8_t>(pending[used]);
    }
    pending.erase(0, used);
    line = std::move(candidate);
    return true;
}

}  // namespace zeltest
