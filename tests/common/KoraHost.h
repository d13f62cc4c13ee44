// KORA as a host outside the system sees it: the library loaded with dlopen and its C entry
// points, and host programs of their own (kora_server_host runs a server object) started in
// a namespace and read line by line. Discovery tells programs apart by their process id, so
// a client found by discovery needs its server in another process.
#pragma once

#include "include/KORA.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

class TNetNamespace;

// libKORA.so, loaded for the test's lifetime.
class TKoraLibrary {
public:
    explicit TKoraLibrary(const std::string& path);
    ~TKoraLibrary();
    TKoraLibrary(const TKoraLibrary&) = delete;
    TKoraLibrary& operator=(const TKoraLibrary&) = delete;

    bool Loaded() const { return FHandle && ClientItf && ServerItf && CanUnloadNow; }
    TKORA_ClientItf ClientItf = nullptr;
    TKORA_ServerItf ServerItf = nullptr;
    TDllCanUnloadNow CanUnloadNow = nullptr;

private:
    void* FHandle = nullptr;
};

// A host program that takes commands on standard input and reports lines on its output.
class THostProcess {
public:
    // Starts program with args, on a thread inside ns (the calling thread's namespace when
    // ns is null).
    THostProcess(const std::string& program, const std::vector<std::string>& args, const TNetNamespace* ns);
    // Quits the program and waits for it.
    ~THostProcess();
    THostProcess(const THostProcess&) = delete;
    THostProcess& operator=(const THostProcess&) = delete;

    pid_t Pid() const { return FPid; }
    void Send(const std::string& command);
    // Ends the program ("quit") and waits; its exit code, or -1 when it had to be killed.
    int Quit(uint32_t timeoutMs = 10000);

    std::vector<std::string> Lines() const;
    // The first line at or after index from for which match holds; its index, or -1 at the
    // time-out. Waits for new lines meanwhile.
    int WaitLine(const std::function<bool(const std::string&)>& match, uint32_t timeoutMs, size_t from = 0) const;
    // The first line that begins with prefix (the same waiting).
    int WaitPrefix(const std::string& prefix, uint32_t timeoutMs, size_t from = 0) const;
    std::string Line(int index) const;
    size_t LineCount() const;
    // Milliseconds on the monotonic clock when a line arrived.
    int64_t LineTime(int index) const;

private:
    void Read();

    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::thread FReader;
    mutable std::mutex FLock;
    mutable std::condition_variable FArrived;
    std::vector<std::string> FLines;
    std::vector<int64_t> FTimes;
    bool FEnded = false;
};

// Milliseconds on the monotonic clock.
int64_t MonotonicMs();

// kora_server_host in the peer namespace (192.168.77.2, port 32095) with the test heartbeat
// cycle of 10 s, once it has started; extra arguments follow the defaults and override them.
// In another namespace (ns) the bind address must come with the extra arguments. A start
// that does not report state 0 fails the test.
std::unique_ptr<THostProcess> StartServerHost(const std::vector<std::string>& extra = {},
                                              const TNetNamespace* ns = nullptr);

}  // namespace zeltest
