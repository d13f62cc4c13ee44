// The client-list text that the server reports to its host: one line per connection-list
// entry, in list order. Each entry keeps its own line, formatted when its names change; the
// text is kept between reports and rebuilt only from the first line that changed.
#pragma once

#include "netlib/KORA_CCON_Connections.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// An entry's line: "address:port  user@host" and CR LF, the address cut to 16 characters
// and the port at least five digits. Empty (the entry is left out) when it cannot be
// formatted; the fault goes to the log book.
std::u16string ClientListLine(const std::string& ip, int port, const std::string& user, const std::string& host);

class TClientListText {
public:
    TClientListText();
    // Brings the text up to the list's entries; requires the list lock. The result stays
    // valid and unchanged until the next Update. It is laid out as a BSTR: the byte length
    // stands in the four bytes before it.
    const char16_t* Update(TConnectionsList& list);

private:
    struct TLine {
        uint64_t Serial;
        size_t Length;
    };
    std::u16string FText;  // two code units of length, then the lines
    std::vector<TLine> FLines;
};

}  // namespace zel
