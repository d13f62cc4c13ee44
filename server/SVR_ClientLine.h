// Reads the address and port of a client's line in the server's client list
// ("10.1.2.3:01234  alice@pc7").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

struct TClientLineTokens {
    std::string Address;  // up to the first NUL, blank or ":"; at most 16 characters
    int32_t Port = 0;     // the next token, at most 5 characters; 0 when it does not read
};

TClientLineTokens ParseClientLine(std::string_view line);

}  // namespace zel
