// The shell's "open" of a URL or file: hands it to the desktop's opener (xdg-open), started
// without a shell and without waiting for it.
#pragma once

#include <string>

namespace zel {

// The opener program ShellOpen starts ("xdg-open", looked up on PATH).
constexpr const char* SHELL_OPENER = "xdg-open";

// Starts the opener with target as its one argument; false when it could not be started.
// The opener runs detached: its end is not waited for and leaves no zombie behind.
bool ShellOpen(const std::string& target);

}  // namespace zel
