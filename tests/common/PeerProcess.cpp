/*
 * Runs a test body in a forked child that lives in the peer namespace and talks to the test one
 * line at a time over two pipes. The constructor makes the pipes and forks from a thread inside
 * Network().Peer. The child closes every descriptor except its two pipe ends, runs the body and
 * exits with its result. The parent keeps the opposite ends in FChannel. Each TPeerChannel buffers
 * partial reads in FPending across calls. Wait and the destructor reap the child at most once,
 * because FPid is cleared on the first wait.
 */
#include "tests/common/PeerProcess.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/NetSandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zeltest {

bool TPeerChannel::ReadLine(std::string& line, uint32_t timeoutMs)
{
    // One deadline covers the whole call, so several partial reads share timeoutMs. Bytes after
    // the first newline stay in FPending, e.g. "ab\ncd" yields "ab" and keeps "cd" for the next
    // call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t eol = FPending.find('\n');
        if (eol != std::string::npos) {
            line = FPending.substr(0, eol);
            FPending.erase(0, eol + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{FIn, POLLIN, 0};
        // The poll gets only the remaining milliseconds. On EINTR the loop recomputes the
        // remainder and retries.
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buffer[256];
        const ssize_t got = ::read(FIn, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means the other end closed. Any partial line stays in FPending.
        if (got <= 0)
            return false;
        FPending.append(buffer, static_cast<size_t>(got));
    }
}

void TPeerChannel::WriteLine(const std::string& line)
{
    WriteAll(FOut, line + "\n");
}

TPeerProcess::TPeerProcess(const TBody& body)
{
    int toChild[2];
    int fromChild[2];
    MakeChildPipes(toChild, fromChild);
    // Forked from a thread inside the peer namespace, the child lives there.
    Network().Peer->Run([&] {
        // The fork happens on Run's thread, so the child's only thread is in the peer namespace.
        // FPid reaches the constructor's thread through Run's join.
        FPid = ::fork();
        if (FPid == 0) {
            // Drop the test's descriptors (its listening sockets above all), so that a port
            // the test frees is not held on by the child.
            const unsigned a = static_cast<unsigned>(std::min(toChild[0], fromChild[1]));
            const unsigned b = static_cast<unsigned>(std::max(toChild[0], fromChild[1]));
            ::close_range(3, a - 1, 0);
            ::close_range(a + 1, b - 1, 0);
            ::close_range(b + 1, ~0U, 0);
            TPeerChannel channel(toChild[0], fromChild[1]);
            // 98 marks a body that threw. _exit leaves the child without running the test
            // process's atexit handlers or static destructors.
            int code = 99;
            try {
                code = body(channel);
            } catch (...) {
                code = 98;
            }
            ::_exit(code);
        }
    });
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (FPid < 0) {
        // No destructor runs for a constructor that throws.
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw std::runtime_error("fork");
    }
    FToChild = toChild[1];
    FFromChild = fromChild[0];
    // The channel reads from the child's output pipe and writes to its input pipe.
    FChannel = TPeerChannel(FFromChild, FToChild);
}

TPeerProcess::~TPeerProcess()
{
    // The child is reaped before the pipes close; an earlier Wait makes this return at once.
    Wait(0);
    ::close(FToChild);
    ::close(FFromChild);
}

int TPeerProcess::Wait(uint32_t timeoutMs)
{
    if (FPid <= 0)
        return -1;
    // FPid is cleared before the wait, so a second Wait or the destructor never waits on an
    // already reaped pid.
    return WaitChild(std::exchange(FPid, -1), timeoutMs);
}

}  // namespace zeltest
