// A child process in the peer namespace. Discovery tells programs apart by their process
// id, so a test that needs two programs on the test network runs one of them here; the two
// talk over a pair of pipes, one text line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace zeltest {

// One end of the line channel between the test and its child.
class TPeerChannel {
public:
    TPeerChannel(int in, int out) : FIn(in), FOut(out) {}
    // False when no whole line came within the time-out or the other end closed.
    bool ReadLine(std::string& line, uint32_t timeoutMs);
    void WriteLine(const std::string& line);

private:
    int FIn;
    int FOut;
    std::string FPending;
};

// Make it before the test starts threads of its own: a lock that another thread holds at
// the fork (the sanitizer's allocator's, for one) stays locked for ever in the child.
class TPeerProcess {
public:
    // body runs in the child, on a thread inside the peer namespace (Network().Peer); its
    // result is the child's exit code. The child never returns into the test.
    using TBody = std::function<int(TPeerChannel& channel)>;
    explicit TPeerProcess(const TBody& body);
    ~TPeerProcess();
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    pid_t Pid() const { return FPid; }
    TPeerChannel& Channel() { return FChannel; }
    // The exit code, or -1 when the child did not end in time (it is then killed).
    int Wait(uint32_t timeoutMs);

private:
    pid_t FPid = -1;
    int FToChild = -1;
    int FFromChild = -1;
    TPeerChannel FChannel{-1, -1};
};

}  // namespace zeltest
