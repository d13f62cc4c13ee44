// The running process: its program file, the file of the module that holds the caller, and
// its command-line arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Full path of the program file (in the library too: the host's program).
std::string ExecutableFile();

// Full path of the module this code is linked into: the program's file in a program, the
// library's file in a shared library (each module carries its own copy of this code).
std::string ThisModuleFile();

// The process's arguments as the system keeps them, without the program's own path.
std::vector<std::string> ProcessArguments();

// Raises the process's soft limit of open descriptors to its hard limit, so that a server
// with many peers is bounded by what the administrator allows, not by the login default.
// Returns the soft limit in force afterwards.
uint64_t RaiseDescriptorLimit();

}  // namespace zel
