// Scale benchmark of KORA: one server object and N client objects that all find it by
// discovery and log in at nearly the same moment, each from a thread of its own with a
// random start delay of up to 300 ms and system-picked discovery ports, as the diagnostic
// client's multi-access test starts them. For each N it prints the time until all N are
// logged in and listed by the server, the server's resident memory per connected client,
// and the CPU time per heartbeat at the 10000 ms cycle (server and client side).
//
// It runs in network namespaces of its own (run it as root): the server host program in the
// peer namespace at 192.168.77.2, the clients at 192.168.77.1. The clients live in worker
// processes of this program (at most 1000 each), since one process may not hold the
// descriptors of 2000 client objects here.
//
//   kora_bench [N ...] [--window SECONDS]        (default: 50 500 2000, window 30 s)
#include "platform/Thread.h"
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zeltest::MonotonicMs;
using zeltest::THostProcess;

namespace {

constexpr int CLIENTS_PER_WORKER = 1000;
constexpr uint32_t CYCLE_MS = 10000;

std::string OwnFolder()
{
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

int64_t ProcessCpuUs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec
           + usage.ru_stime.tv_usec;
}

// ---------------------------------------------------------------------------------------
// Worker: count client objects in threads; "go" starts them, "cpu" reports this process's
// CPU time, "quit" releases them all.

std::mutex gOutLock;

void Emit(const std::string& line)
{
    std::lock_guard lock(gOutLock);
    std::cout << line << std::endl;
}

// When the calling client thread began its connect, and when discovery found the server.
thread_local int64_t gThreadBegun = 0;
thread_local int64_t gThreadFound = 0;

// The clients' log lines of kinds 0 and 1, counted by text: why connects failed. The sink
// is called on the connecting thread, which also times the discovery and the login.
class TCountingSink : public IKORAEvent {
public:
    HRESULT QueryInterface(const IID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives for the whole worker.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    void ClientListChanged(const char16_t*) override {}
    void LogMessage(int32_t kind, const char16_t* text) override
    {
        std::string line;
        for (; text && *text; ++text)
            line += *text == u'\r' || *text == u'\n' ? ' ' : static_cast<char>(*text < 0x80 ? *text : '?');
        // Addresses and ports vary: count the text up to its first digit.
        line = line.substr(0, line.find_first_of("0123456789"));
        // Of the trace, only the discovery questions: more of them than clients were retries.
        if (kind == KORA_LOG_TRACE && line != "Arp Resolve ZEL..." && line != "Arp Resolve...")
            return;
        const int64_t now = MonotonicMs();
        std::lock_guard lock(FLock);
        ++FCounts[line];
        if (line == "Server found at >") {
            gThreadFound = now;
            FDiscovery.push_back(now - gThreadBegun);
        } else if (line == "Proof cycle " && gThreadFound != 0) {
            FLogin.push_back(now - gThreadFound);
        }
    }

    std::vector<int64_t> Discovery() const
    {
        std::lock_guard lock(FLock);
        return FDiscovery;
    }
    std::vector<int64_t> Login() const
    {
        std::lock_guard lock(FLock);
        return FLogin;
    }
    void ConnectRequest(const char16_t*, bool*) override {}
    void PeerConnected(const char16_t*) override {}
    void PeerDisconnected() override {}

    std::map<std::string, int> Counts() const
    {
        std::lock_guard lock(FLock);
        return FCounts;
    }

private:
    mutable std::mutex FLock;
    std::map<std::string, int> FCounts;
    std::vector<int64_t> FDiscovery;
    std::vector<int64_t> FLogin;
};

std::string Spread(const char* what, std::vector<int64_t> values)
{
    if (values.empty())
        return std::string(what) + ": none";
    std::sort(values.begin(), values.end());
    return std::string(what) + " ms: median " + std::to_string(values[values.size() / 2]) + ", 90% "
           + std::to_string(values[values.size() * 9 / 10]) + ", max " + std::to_string(values.back());
}

int RunWorker(int count)
{
    TCountingSink sink;
    zeltest::TKoraLibrary kora(OwnFolder() + "/" + KORA_LIBRARY_NAME);
    if (!kora.Loaded())
        return 3;
    Emit("READY");
    std::string command;
    if (!std::getline(std::cin, command) || command != "go")
        return 0;

    std::vector<IVantClient*> clients(static_cast<size_t>(count), nullptr);
    std::vector<int32_t> results(static_cast<size_t>(count), -1);
    std::vector<int64_t> durations(static_cast<size_t>(count), 0);
    std::atomic<int64_t> lastDone{0};
    const int64_t start = MonotonicMs();
    {
        std::vector<std::unique_ptr<zel::TNativeThread>> threads;
        for (int i = 0; i < count; ++i) {
            auto thread = std::make_unique<zel::TNativeThread>();
            const bool started = thread->Start([&, i] {
                std::minstd_rand random(static_cast<uint32_t>(::getpid()) * 7919u + static_cast<uint32_t>(i));
                zel::SleepMs(random() % 300);
                const int64_t begun = MonotonicMs() - start;
                gThreadBegun = MonotonicMs();
                IVantClient* client = nullptr;
                kora.ClientItf(&client);
                if (!client)
                    return;
                client->SetEventSink(&sink);
                client->SetArpcPort(0);
                client->SetArpcMinPort(0);
                client->SetArpcMaxPort(0);
                int32_t result = client->Connect();
                if (result != 0)
                    result = client->Connect();
                clients[static_cast<size_t>(i)] = client;
                results[static_cast<size_t>(i)] = result;
                const int64_t done = MonotonicMs() - start;
                durations[static_cast<size_t>(i)] = done - begun;
                int64_t seen = lastDone.load();
                while (done > seen && !lastDone.compare_exchange_weak(seen, done)) {
                }
            });
            if (started)
                threads.push_back(std::move(thread));
        }
        for (auto& thread : threads)
            thread->Join();
    }
    const int ok = static_cast<int>(std::count(results.begin(), results.end(), 0));
    // The failed connects by result code: " code:count" each.
    std::map<uint32_t, int> failed;
    for (int32_t r : results) {
        if (r != 0)
            ++failed[static_cast<uint32_t>(r)];
    }
    std::ostringstream failures;
    for (const auto& [code, n] : failed)
        failures << " " << std::hex << code << ":" << std::dec << n;
    Emit("NOTE " + Spread("connect", durations));
    Emit("NOTE " + Spread("discovery", sink.Discovery()));
    Emit("NOTE " + Spread("login", sink.Login()));
    for (const auto& [text, n] : sink.Counts())
        Emit("NOTE " + std::to_string(n) + " " + text);
    Emit("DONE " + std::to_string(ok) + " " + std::to_string(lastDone.load()) + failures.str());

    while (std::getline(std::cin, command)) {
        if (command == "cpu")
            Emit("CPU " + std::to_string(ProcessCpuUs()));
        else if (command == "quit")
            break;
    }
    // Releasing a connected client closes its channel; eight at a time.
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<zel::TNativeThread>> releasers;
    for (int t = 0; t < 8; ++t) {
        auto thread = std::make_unique<zel::TNativeThread>();
        thread->Start([&] {
            for (size_t i; (i = next.fetch_add(1)) < clients.size();) {
                if (clients[i]) {
                    clients[i]->SetEventSink(nullptr);
                    clients[i]->Release();
                }
            }
        });
        releasers.push_back(std::move(thread));
    }
    for (auto& thread : releasers)
        thread->Join();
    Emit("BYE " + std::to_string(kora.CanUnloadNow()));
    return 0;
}

// ---------------------------------------------------------------------------------------
// Coordinator.

int64_t ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

int64_t ProcessCpuUs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && (fields >> field); ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        if (n == 15)
            stime = std::atoll(field.c_str());
    }
    return (utime + stime) * 1000000LL / ::sysconf(_SC_CLK_TCK);
}

// Datagrams that a namespace's UDP sockets dropped for want of room, and connections its
// listeners dropped for a full queue (the kernel's counters, read on a thread inside it).
std::string DropCounters(const zeltest::TNetNamespace* ns)
{
    std::string result;
    auto read = [&] {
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
                 + field("netstat", "TcpExt", "ListenDrops");
    };
    if (ns)
        ns->Run(read);
    else
        read();
    return result;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

struct TRound {
    int Count = 0;
    int LoggedIn = 0;
    double LoginSeconds = -1;
    bool Listed = false;
    double ServerKiBPerClient = 0;
    double ServerUsPerBeat = 0;
    double ClientUsPerBeat = 0;
    int ListedAtEnd = -1;
    int Dropped = 0;
    std::string Failures;
    std::vector<std::string> Notes;  // the clients' log lines by count
};

// Sum of the workers' CPU time in microseconds.
int64_t WorkersCpuUs(std::vector<std::unique_ptr<THostProcess>>& workers)
{
    int64_t total = 0;
    for (auto& worker : workers) {
        const size_t from = worker->LineCount();
        worker->Send("cpu");
        const int line = worker->WaitPrefix("CPU ", 10000, from);
        total += std::atoll(worker->Line(line).c_str() + 4);
    }
    return total;
}

TRound RunRound(int count, int windowSeconds)
{
    TRound round;
    round.Count = count;
    const std::string bin = OwnFolder();
    THostProcess server(
        bin + "/kora_server_host",
        {"--bind", zeltest::PEER_IP, "--port", "32095", "--cycle", std::to_string(CYCLE_MS), "--summary"},
        zeltest::Network().Peer);
    const int state = server.WaitPrefix("STATE ", 20000);
    if (server.Line(state) != "STATE 0") {
        std::fprintf(stderr, "server did not start: %s\n", server.Line(state).c_str());
        return round;
    }
    const int64_t rssBefore = ResidentKiB(server.Pid());

    std::vector<std::unique_ptr<THostProcess>> workers;
    for (int left = count; left > 0; left -= CLIENTS_PER_WORKER) {
        const int share = std::min(left, CLIENTS_PER_WORKER);
        workers.push_back(std::make_unique<THostProcess>(
            bin + "/kora_bench", std::vector<std::string>{"--worker", std::to_string(share)}, nullptr));
    }
    for (auto& worker : workers)
        worker->WaitPrefix("READY", 20000);

    const size_t serverMark = server.LineCount();
    const int64_t start = MonotonicMs();
    for (auto& worker : workers)
        worker->Send("go");

    const std::string allListed = "LIST " + std::to_string(count) + " " + std::to_string(count);
    const int listed = server.WaitLine([&](const std::string& l) { return l == allListed; }, 120000, serverMark);
    int64_t end = listed >= 0 ? server.LineTime(listed) : MonotonicMs();
    round.Listed = listed >= 0;
    for (auto& worker : workers) {
        const int done = worker->WaitPrefix("DONE ", 120000);
        if (done < 0)
            continue;
        end = std::max(end, worker->LineTime(done));
        for (const std::string& line : worker->Lines()) {
            if (StartsWith(line, "NOTE "))
                round.Notes.push_back(line.substr(5));
        }
        std::istringstream fields(worker->Line(done).substr(5));
        int ok = 0;
        int64_t last = 0;
        fields >> ok >> last;
        round.LoggedIn += ok;
        std::string rest;
        std::getline(fields, rest);
        round.Failures += rest;
    }
    round.LoginSeconds = (end - start) / 1000.0;
    round.Notes.push_back("server side: " + DropCounters(zeltest::Network().Peer));
    round.Notes.push_back("client side: " + DropCounters(nullptr));

    // Memory once the logins have settled.
    zel::SleepMs(2000);
    round.ServerKiBPerClient = static_cast<double>(ResidentKiB(server.Pid()) - rssBefore) / count;

    // CPU per heartbeat over whole cycles: every client sends one heartbeat per cycle.
    const size_t windowMark = server.LineCount();
    const int64_t serverCpu0 = ProcessCpuUs(server.Pid());
    const int64_t clientCpu0 = WorkersCpuUs(workers);
    zel::SleepMs(static_cast<uint32_t>(windowSeconds) * 1000);
    const int64_t serverCpu1 = ProcessCpuUs(server.Pid());
    const int64_t clientCpu1 = WorkersCpuUs(workers);
    const double beats = static_cast<double>(round.LoggedIn) * windowSeconds * 1000.0 / CYCLE_MS;
    if (beats > 0) {
        round.ServerUsPerBeat = (serverCpu1 - serverCpu0) / beats;
        round.ClientUsPerBeat = (clientCpu1 - clientCpu0) / beats;
    }

    // Nobody lost while the heartbeats ran.
    for (const std::string& line : server.Lines()) {
        if (StartsWith(line, "LOG 0 Disconnecting non reacting peer"))
            ++round.Dropped;
    }
    for (size_t i = windowMark; i < server.LineCount(); ++i) {
        const std::string line = server.Line(static_cast<int>(i));
        if (StartsWith(line, "LOG 0 Peer ") && line.find(" disconnected") != std::string::npos)
            ++round.Dropped;
    }
    const size_t countMark = server.LineCount();
    server.Send("count");
    const int counted = server.WaitPrefix("COUNT ", 10000, countMark);
    round.ListedAtEnd = counted >= 0 ? std::atoi(server.Line(counted).c_str() + 6) : -1;

    for (auto& worker : workers)
        worker->Quit(120000);
    server.Quit(60000);
    return round;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--worker")
        return RunWorker(std::atoi(argv[2]));

    std::vector<int> counts;
    int window = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" && i + 1 < argc)
            window = std::max(10, std::atoi(argv[++i]));
        else if (std::atoi(arg.c_str()) > 0)
            counts.push_back(std::atoi(arg.c_str()));
        else {
            std::fprintf(stderr, "usage: kora_bench [N ...] [--window SECONDS]\n");
            return 2;
        }
    }
    if (counts.empty())
        counts = {50, 500, 2000};

    // Everything this program starts stays in namespaces of its own.
    if (!zeltest::EnterPrivateNetwork()) {
        std::fprintf(stderr, "cannot enter a private network namespace (run as root)\n");
        return 2;
    }
    zeltest::Network();

    std::printf("%8s %14s %10s %16s %18s %18s %8s %8s\n", "clients", "logged-in (s)", "logged-in", "server KiB/client",
                "server us/beat", "client us/beat", "listed", "dropped");
    std::fflush(stdout);
    bool met = true;
    for (int count : counts) {
        const TRound r = RunRound(count, window);
        std::printf("%8d %14.2f %10d %16.1f %18.1f %18.1f %8d %8d%s\n", r.Count, r.LoginSeconds, r.LoggedIn,
                    r.ServerKiBPerClient, r.ServerUsPerBeat, r.ClientUsPerBeat, r.ListedAtEnd, r.Dropped,
                    r.Failures.empty() ? "" : ("  failures:" + r.Failures).c_str());
        for (const std::string& note : r.Notes)
            std::printf("         client log: %s\n", note.c_str());
        std::fflush(stdout);
        met = met && r.Listed && r.LoggedIn == r.Count && r.ListedAtEnd == r.Count && r.Dropped == 0
              && r.ServerKiBPerClient < 64.0 && (r.Count < 2000 || r.LoginSeconds <= 15.0);
    }
    std::printf("targets %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
