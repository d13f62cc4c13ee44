/*
 * Makes the pipe pair between a test and its child, writes whole buffers into a pipe, and waits
 * for a child with a deadline. THostProcess uses them in that order: the pipes before the spawn,
 * WriteAll for each command, and WaitChild when it quits.
 */
#include "tests/common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zeltest {

void MakeChildPipes(int toChild[2], int fromChild[2])
{
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // If the second pipe fails, the first pair is closed so that no descriptor is left open.
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw std::runtime_error("pipe");
    }
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. An error or a zero write ends the loop with part of the
        // bytes unwritten.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

int WaitChild(pid_t pid, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Polls every 10 ms without blocking. An exit with code 5 gives 5, and an end by signal 9
        // gives 137.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace zeltest
