/*
 * Splits a client line at its first blank, colon or NUL into an address and a port, and reads the
 * port as decimal digits only.
 */
#include "server/SVR_ClientLine.h"

namespace zel {

namespace {

bool IsTokenEnd(char c)
{
    return c == '\0' || c == ' ' || c == ':';
}

}  // namespace

TClientLineTokens ParseClientLine(std::string_view line)
{
    TClientLineTokens tokens;
    size_t i = 0;
    while (i < line.size() && !IsTokenEnd(line[i]) && tokens.Address.size() < 16)
        tokens.Address += line[i++];
    // Skip the rest of an overlong address up to its separator, then the separator.
    while (i < line.size() && !IsTokenEnd(line[i]))
        ++i;
    // With no separator, or a NUL, the line has no port and Port stays 0.
    if (i >= line.size() || line[i] == '\0')
        return tokens;
    ++i;
    std::string port;
    while (i < line.size() && !IsTokenEnd(line[i]) && port.size() < 5)
        port += line[i++];
    int32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return tokens;
        value = value * 10 + (c - '0');
    }
    tokens.Port = port.empty() ? 0 : value;
    return tokens;
}

}  // namespace zel
