/*
 * Loads the library and looks up its three C entry points, and runs a host program as a child. The
 * child takes commands on standard input, and a reader thread splits its output into time-stamped
 * lines. Lines and arrival times sit in parallel vectors under one mutex, and the condition
 * variable wakes waiters after each batch and at end of output. The constructor spawns the child,
 * inside a namespace if one is given, and then starts the reader. Quit sends quit, closes the
 * input and waits; the destructor quits before joining, since the reader only ends when the
 * child's output closes.
 */
#include "tests/common/KoraHost.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/NetSandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace zeltest {

int64_t MonotonicMs()
{
    // Time since the steady clock's epoch, so only differences between two values mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TKoraLibrary::TKoraLibrary(const std::string& path)
{
    // Kept mapped to the end of the process, so that the sanitizer can still name what the
    // library allocated.
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // When dlopen fails, the entry points stay null and Loaded() is false.
    if (!FHandle)
        return;
    // Each dlsym may fail on its own; Loaded() requires all three.
    ClientItf = reinterpret_cast<TKORA_ClientItf>(::dlsym(FHandle, "KORA_ClientItf"));
    ServerItf = reinterpret_cast<TKORA_ServerItf>(::dlsym(FHandle, "KORA_ServerItf"));
    CanUnloadNow = reinterpret_cast<TDllCanUnloadNow>(::dlsym(FHandle, "DllCanUnloadNow"));
}

TKoraLibrary::~TKoraLibrary()
{
    if (FHandle)
        ::dlclose(FHandle);
}

THostProcess::THostProcess(const std::string& program, const std::vector<std::string>& args, const TNetNamespace* ns)
{
    // A program that has gone must not take the test with it through a write to its input.
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    MakeChildPipes(toChild, fromChild);
    auto spawn = [&] {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        // posix_spawn takes non-const char pointers; argv owns the strings until the spawn has
        // returned.
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 copies do not keep close-on-exec, so only stdin and stdout of the child stay open
        // across its exec.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        pid_t pid = -1;
        // The program is taken as a path, not searched in PATH. If the spawn fails, FPid stays -1.
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), environ) == 0)
            FPid = pid;
        posix_spawn_file_actions_destroy(&actions);
    };
    // A process takes the namespaces of the thread that makes it.
    if (ns)
        ns->Run(spawn);
    else
        spawn();
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FIn = toChild[1];
    FOut = fromChild[0];
    // The reader is not started yet, so closing both ends here leaves nothing behind before the
    // throw.
    if (FPid < 0) {
        ::close(FIn);
        ::close(FOut);
        throw std::runtime_error("cannot start " + program);
    }
    // The reader starts last, once FOut holds the descriptor it reads.
    FReader = std::thread([this] { Read(); });
}

THostProcess::~THostProcess()
{
    // Quit returns -1 without acting if the program was already quit or never started.
    Quit();
    if (FReader.joinable())
        FReader.join();
    ::close(FOut);
}

void THostProcess::Send(const std::string& command)
{
    if (FIn >= 0)
        WriteAll(FIn, command + "\n");
}

int THostProcess::Quit(uint32_t timeoutMs)
{
    if (FPid <= 0)
        return -1;
    Send("quit");
    ::close(FIn);
    FIn = -1;
    // FPid becomes -1 before the wait, so a second Quit returns -1 at once.
    return WaitChild(std::exchange(FPid, -1), timeoutMs);
}

void THostProcess::Read()
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(FOut, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Lines cut from one read share one timestamp, and an incomplete line stays in pending
        // until its newline comes.
        pending.append(buffer, static_cast<size_t>(n));
        const int64_t now = MonotonicMs();
        std::lock_guard lock(FLock);
        size_t start = 0;
        // For pending "A\nB\nC", lines A and B are added, start ends at 4, and the erase leaves
        // "C".
        for (size_t eol; (eol = pending.find('\n', start)) != std::string::npos; start = eol + 1) {
            FLines.push_back(pending.substr(start, eol - start));
            FTimes.push_back(now);
        }
        pending.erase(0, start);
        FArrived.notify_all();
    }
    // A final fragment without a newline is never added to FLines.
    std::lock_guard lock(FLock);
    FEnded = true;
    FArrived.notify_all();
}

std::vector<std::string> THostProcess::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

int THostProcess::WaitLine(const std::function<bool(const std::string&)>& match, uint32_t timeoutMs, size_t from) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(FLock);
    size_t next = from;
    for (;;) {
        // next keeps its place across wake-ups, so each line is tested only once.
        for (; next < FLines.size(); ++next) {
            if (match(FLines[next]))
                return static_cast<int>(next);
        }
        // After end of output or the time-out, lines that arrived with the last wake are still
        // tested before -1 is returned; a wake with nothing new loops back.
        if (FEnded || FArrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < FLines.size(); ++next) {
                if (match(FLines[next]))
                    return static_cast<int>(next);
            }
            return -1;
        }
    }
}

int THostProcess::WaitPrefix(const std::string& prefix, uint32_t timeoutMs, size_t from) const
{
    return WaitLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeoutMs, from);
}

std::string THostProcess::Line(int index) const
{
    std::lock_guard lock(FLock);
    // An index out of range, such as -1 from a timed-out wait, gives an empty string, so
    // Line(WaitPrefix(...)) can be used directly.
    return index >= 0 && static_cast<size_t>(index) < FLines.size() ? FLines[static_cast<size_t>(index)]
                                                                    : std::string();
}

size_t THostProcess::LineCount() const
{
    std::lock_guard lock(FLock);
    return FLines.size();
}

int64_t THostProcess::LineTime(int index) const
{
    std::lock_guard lock(FLock);
    // -1 for an index with no line.
    return index >= 0 && static_cast<size_t>(index) < FTimes.size() ? FTimes[static_cast<size_t>(index)] : -1;
}

std::unique_ptr<THostProcess> StartServerHost(const std::vector<std::string>& extra, const TNetNamespace* ns)
{
    // The defaults come first and the extra arguments after them.
    std::vector<std::string> args{"--bind", PEER_IP, "--port", "32095", "--cycle", "10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    // With no namespace given, the host runs in the peer namespace that Network() provides.
    auto host =
        std::make_unique<THostProcess>(std::string(ZEL_BIN_DIR) + "/kora_server_host", args, ns ? ns : Network().Peer);
    // The start looks for another server first, which takes a discovery time-out.
    const int state = host->WaitPrefix("STATE ", 15000);
    // If no STATE line came, state is -1 and Line gives an empty text, so the expectation fails
    // instead of the test crashing.
    EXPECT_EQ(host->Line(state), "STATE 0");
    return host;
}

}  // namespace zeltest
