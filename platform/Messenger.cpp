#include "platform/Messenger.h"

#include "platform/Fd.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zel {

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The message as a file the child reads as its standard input: no pipe, so a messenger
// that ends without reading cannot leave us blocked or raise SIGPIPE.
TFd MessageFile(const std::string& text)
{
    TFd fd(::memfd_create("zel-message", MFD_CLOEXEC));
    if (!fd.Valid() || !WriteAll(fd.Get(), text.data(), text.size()) || ::lseek(fd.Get(), 0, SEEK_SET) != 0)
        return TFd();
    return fd;
}

// Waits for the child within the time-out; stops it when it overstays. Returns its
// wait status, or -1 when it had to be stopped.
int WaitChild(pid_t pid, uint32_t timeoutMs)
{
    const uint32_t start = GetTickCount();
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        if (TicksSince(start) >= timeoutMs) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        SleepMs(10);
    }
}

}  // namespace

int32_t SendMessengerPopup(const std::string& program, const std::string& target, const std::string& from,
                           const std::string& text, uint32_t timeoutMs)
{
    std::vector<std::string> args{program, "-M", target};
    if (!from.empty()) {
        args.emplace_back("-U");
        args.push_back(from);
    }
    args.emplace_back("-N");  // never stop to ask for a password
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TFd input = MessageFile(text);
    TFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int errPipe[2];
    if (!input.Valid() || !devNull.Valid() || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return MESSENGER_NOT_AVAILABLE;
    TFd errRead(errPipe[0]);
    TFd errWrite(errPipe[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        return MESSENGER_NOT_AVAILABLE;
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::dup2(input.Get(), STDIN_FILENO);
        ::dup2(devNull.Get(), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t n = ::write(errWrite.Get(), &err, sizeof err);
        ::_exit(127);
    }
    errWrite.Reset();
    int execErr = 0;
    ssize_t got;
    do {
        got = ::read(errRead.Get(), &execErr, sizeof execErr);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        WaitChild(pid, timeoutMs);
        return MESSENGER_NOT_AVAILABLE;  // not installed or not startable
    }
    const int status = WaitChild(pid, timeoutMs);
    if (status < 0 || !WIFEXITED(status))
        return MESSENGER_NOT_AVAILABLE;
    return WEXITSTATUS(status);
}

}  // namespace zel
