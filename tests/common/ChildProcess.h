// What the test's child processes share: the pipes to and from a child, whole writes to a
// pipe, and a bounded wait for a child's end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zeltest {

// Two pipes (close-on-exec): the test writes toChild[1] and reads fromChild[0]. Raises
// std::runtime_error when they cannot be made.
void MakeChildPipes(int toChild[2], int fromChild[2]);

// Writes all of bytes; stops quietly when the other end has gone.
void WriteAll(int fd, const std::string& bytes);

// Waits up to timeoutMs for the child to end: its exit code (128 + the signal when a signal
// ended it), or -1 when it did not end in time (it is then killed) or is not ours.
int WaitChild(pid_t pid, uint32_t timeoutMs);

}  // namespace zeltest
