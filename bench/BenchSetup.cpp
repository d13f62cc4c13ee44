/*
 * Prepares and drives the benchmarks' environment. PrepareBench moves this process into private
 * network namespaces, widens the local port range and raises the descriptor limits, so it has to
 * run before StartServer starts any server. StartServer launches a server program from this
 * executable's folder in the peer namespace and waits for its start report. WaitList, CountLines
 * and AskCount read that server's output lines, using `from` indexes to skip older lines. The
 * other functions read /proc for reporting.
 */
#include "bench/BenchSetup.h"

#include "platform/Process.h"
#include "tests/common/NetSandbox.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelbench {

const char* ServerName(EServerKind kind)
{
    switch (kind) {
    case EServerKind::Kora: return "kora";
    case EServerKind::Reference: return "ref";
    case EServerKind::ReferenceNoList: return "ref-nolist";
    }
    return "?";
}

bool ParseServerKind(const std::string& text, EServerKind& kind)
{
    // Tries each kind against its own name, so only the texts ServerName returns are accepted;
    // kind is left untouched when none matches.
    for (EServerKind k : {EServerKind::Kora, EServerKind::Reference, EServerKind::ReferenceNoList}) {
        if (text == ServerName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

namespace {

// Raises both descriptor limits to `wanted` where this process may (raising the hard limit
// needs CAP_SYS_RESOURCE), else the soft limit to the hard one; children inherit both.
void RaiseDescriptors(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // No limit is ever lowered: a soft limit already at or above wanted is left as it is.
    if (limit.rlim_cur >= wanted)
        return;
    // std::max keeps the hard limit from dropping; e.g. soft 1024, hard 4096 and wanted 3024 give
    // 3024 and 4096.
    rlimit raised{std::max(limit.rlim_cur, wanted), std::max(limit.rlim_max, wanted)};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
        return;
    // Fallback when the hard limit may not be raised: the soft limit goes as far as the hard one
    // allows.
    raised = {limit.rlim_max, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &raised);
}

bool WriteProc(const std::string& path, const std::string& value)
{
    std::ofstream out(path);
    out << value;
    out.flush();
    // After the flush, the stream state shows whether both the open and the write worked;
    // PrepareBench ignores the result.
    return static_cast<bool>(out);
}

}  // namespace

bool PrepareBench(int descriptors, std::string& error)
{
    if (!zeltest::EnterPrivateNetwork()) {
        error = "cannot enter a private network namespace (run as root)";
        return false;
    }
    try {
        // Network() throws when the namespaces cannot be built, and its text becomes the error.
        zeltest::Network();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // This side opens every client connection; churn leaves closed ones waiting a minute.
    WriteProc("/proc/sys/net/ipv4/ip_local_port_range", "10000 65000");
    // 1024 descriptors on top of the requested count, e.g. 2000 clients give a limit of 3024.
    RaiseDescriptors(static_cast<rlim_t>(descriptors) + 1024);
    return true;
}

int64_t DescriptorLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int64_t>(limit.rlim_cur);
}

std::unique_ptr<zeltest::THostProcess> StartServer(EServerKind kind, uint16_t port, uint32_t cycleMs,
                                                   std::string& error)
{
    const std::string exe = zel::ExecutableFile();
    // The server programs are looked for beside this executable.
    const std::string folder = exe.substr(0, exe.rfind('/'));
    std::vector<std::string> args{"--bind",  zeltest::kPeerIP,       "--port", std::to_string(port),
                                  "--cycle", std::to_string(cycleMs)};
    std::string program = folder + "/kora_ref_server";
    if (kind == EServerKind::Kora) {
        program = folder + "/kora_server_host";
        args.push_back("--summary");
    } else if (kind == EServerKind::ReferenceNoList) {
        args.push_back("--no-list");
    }
    std::unique_ptr<zeltest::THostProcess> server;
    try {
        server = std::make_unique<zeltest::THostProcess>(program, args, zeltest::Network().Peer);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    // Waits 30 s for the first "STATE " line; a missing line or any state other than 0 is a failed
    // start, and the process object is destroyed on return.
    const int state = server->WaitPrefix("STATE ", 30000);
    if (state < 0 || server->Line(state) != "STATE 0") {
        error = std::string(ServerName(kind)) + " did not start: " + (state < 0 ? "no state" : server->Line(state));
        return nullptr;
    }
    return server;
}

int WaitList(const zeltest::THostProcess& server, int lines, int users, uint32_t timeoutMs, size_t from)
{
    const std::string wanted = "LIST " + std::to_string(lines) + " " + std::to_string(users);
    // The whole line must match, so waiting for "LIST 50 50" does not accept "LIST 500 500".
    return server.WaitLine([&](const std::string& line) { return line == wanted; }, timeoutMs, from);
}

int CountLines(const zeltest::THostProcess& server, const std::string& prefix, size_t from)
{
    int count = 0;
    const std::vector<std::string> lines = server.Lines();
    for (size_t i = from; i < lines.size(); ++i)
        count += lines[i].rfind(prefix, 0) == 0;
    return count;
}

int AskCount(zeltest::THostProcess& server)
{
    // Marking the line count before sending keeps an earlier COUNT answer from being taken for
    // this one.
    const size_t mark = server.LineCount();
    server.Send("count");
    const int line = server.WaitPrefix("COUNT ", 10000, mark);
    // Skips the six characters of "COUNT "; atoi gives 0 for a non-numeric rest.
    return line < 0 ? -1 : std::atoi(server.Line(line).c_str() + 6);
}

std::string KernelDropCounters(const zeltest::TNetNamespace* ns)
{
    std::string result;
    auto read = [&] {
        // These files hold pairs of lines per group, a header of names and a line of values, which
        // are matched by position; "?" when the file, group or name is missing. Going through
        // thread-self and ns->Run reads the namespace the running thread is in.
        auto field = [](const char* file, const std::string& group, const std::string& name) {
            std::ifstream in(std::string("/proc/thread-self/net/") + file);
            std::string header, values;
            while (std::getline(in, header) && std::getline(in, values)) {
                if (header.rfind(group + ":", 0) != 0)
                    continue;
                std::istringstream names(header), numbers(values);
                std::string n, v;
                while (names >> n && numbers >> v) {
                    if (n == name)
                        return v;
                }
            }
            return std::string("?");
        };
        result = "udp rcvbuf drops " + field("snmp", "Udp", "RcvbufErrors") + ", tcp listen drops "
                 + field("netstat", "TcpExt", "ListenDrops") + ", syn cookies sent "
                 + field("netstat", "TcpExt", "SyncookiesSent");
    };
    if (ns)
        ns->Run(read);
    else
        read();
    return result;
}

std::string MachineLoad()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen + " on " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN))
           + " processors";
}

int64_t ThreadHeadroom()
{
    std::ifstream maxIn("/proc/sys/kernel/pid_max");
    int64_t pidMax = 0;
    maxIn >> pidMax;
    std::ifstream loadIn("/proc/loadavg");
    std::string skip, running;
    loadIn >> skip >> skip >> skip >> running;
    // The fourth field is "running/total" scheduling entities: every thread of the machine.
    const size_t slash = running.find('/');
    // "2/1350" gives 1350; without a slash the total is 0 and the headroom is pid_max itself.
    const int64_t total = slash == std::string::npos ? 0 : std::atoll(running.c_str() + slash + 1);
    return pidMax - total;
}

}  // namespace zelbench
