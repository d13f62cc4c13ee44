// The current user's private folder for run-time files (lock files, the default log), and
// opening files there safely: nobody else can plant a link, a pipe or a device in it.
#pragma once

#include <sys/types.h>

#include <string>

namespace zel {

// $XDG_RUNTIME_DIR when it is a folder of the effective user that nobody else may enter;
// else "zel-UID" in the temporary folder, created with mode 0700 and checked to be a real
// folder of the user with that mode. Empty when neither can be had.
std::string UserRuntimeFolder();

// Opens path without following a link at its end and without waiting (a pipe or device
// never holds the caller); anything but a regular file is refused (-1, errno EINVAL).
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0600);

}  // namespace zel
