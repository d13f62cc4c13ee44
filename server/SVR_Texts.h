// The time stamp of the server's log lines.
#pragma once

#include <string>

namespace zel {

// The current time in the system's long time format (without a time-zone name).
std::string LongTimeText();

}  // namespace zel
