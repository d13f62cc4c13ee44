// Scale benchmark of KORA: one server object and N client objects that all find it by
// discovery and log in at nearly the same moment, each from a thread of its own with a
// random start delay of up to 300 ms and system-picked discovery ports, as the diagnostic
// client's multi-access test starts them. For each N it prints the time until all N are
// logged in and listed by the server, the server's resident memory per connected client,
// and the CPU time per heartbeat at the 10000 ms cycle (server and client side).
//
// A client counts as logged in only while its heartbeat runs: the clients are held for
// longer than the server's watchdog drop time (it drops a silent client at the third check,
// 1.3 cycles apart), then each asks the server whether its channel is still open; the server's
// drop lines and its final client count are checked as well.
//
// It runs in network namespaces of its own (run it as root): the server host program in the
// peer namespace at 192.168.77.2, the clients at 192.168.77.1. The clients live in worker
// processes of this program (at most 1000 each), since one process may not hold the
// descriptors of 2000 client objects here.
//
//   kora_bench [N ...] [--window SECONDS]        (default: 50 500 2000; the window is at
//                                                 least the drop time, 57 s)
#include "bench/BenchSetup.h"
#include "bench/ProcessProbe.h"
#include "platform/Process.h"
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
#include <functional>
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

constexpr int kClientsPerWorker = 1000;
constexpr uint32_t kCycleMs = 10000;

std::string OwnFolder()
{
    const std::string exe = zel::ExecutableFile();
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

std::mutex OutLock;

void Emit(const std::string& line)
{
    std::lock_guard lock(OutLock);
    std::cout << line << std::endl;
}

// When the calling client thread began its connect, and when discovery found the server.
thread_local int64_t ThreadBegun = 0;
thread_local int64_t ThreadFound = 0;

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
            ThreadFound = now;
            FDiscovery.push_back(now - ThreadBegun);
        } else if (line == "Proof cycle " && ThreadFound != 0) {
            FLogin.push_back(now - ThreadFound);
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

// Runs fn with the index of every client, eight threads at a time.
void ForEachClient(const std::vector<IVantClient*>& clients, const std::function<void(size_t)>& fn)
{
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<zel::TNativeThread>> threads;
    for (int t = 0; t < 8; ++t) {
        auto thread = std::make_unique<zel::TNativeThread>();
        thread->Start([&] {
            for (size_t i; (i = next.fetch_add(1)) < clients.size();)
                fn(i);
        });
        threads.push_back(std::move(thread));
    }
    for (auto& thread : threads)
        thread->Join();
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
                ThreadBegun = MonotonicMs();
                IVantClient* client = nullptr;
                kora.ClientItf(&client);
                if (!client)
                    return;
                client->SetEventSink(&sink);
                client->SetArpcPort(0);
                client->SetArpcMinPort(0);
                client->SetArpcMaxPort(0);
                // A failed connect may leave the channel open without a heartbeat, and a
                // second Connect on an open channel succeeds at once: close it first.
                int32_t result = client->Connect();
                if (result != 0) {
                    client->Disconnect();
                    result = client->Connect();
                }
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
        if (command == "cpu") {
            Emit("CPU " + std::to_string(ProcessCpuUs()));
        } else if (command == "check") {
            // Which of the clients that logged in still have their channel (a ping each).
            std::atomic<int> alive{0};
            ForEachClient(clients, [&](size_t i) {
                if (results[i] == 0 && clients[i] && clients[i]->IsConnected())
                    ++alive;
            });
            Emit("CHECKED " + std::to_string(alive.load()));
        } else if (command == "quit") {
            break;
        }
    }
    // Releasing a connected client closes its channel.
    ForEachClient(clients, [&](size_t i) {
        if (clients[i]) {
            clients[i]->SetEventSink(nullptr);
            clients[i]->Release();
        }
    });
    Emit("BYE " + std::to_string(kora.CanUnloadNow()));
    return 0;
}

// ---------------------------------------------------------------------------------------
// Coordinator.

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

struct TRound {
    int Count = 0;
    int Connected = 0;  // Connect gave 0
    int LoggedIn = 0;   // still connected after the hold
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
        {"--bind", zeltest::kPeerIP, "--port", "32095", "--cycle", std::to_string(kCycleMs), "--summary"},
        zeltest::Network().Peer);
    const int state = server.WaitPrefix("STATE ", 20000);
    if (server.Line(state) != "STATE 0") {
        std::fprintf(stderr, "server did not start: %s\n", server.Line(state).c_str());
        return round;
    }
    const int64_t rssBefore = zelbench::SampleProcess(server.Pid()).RssKiB;

    std::vector<std::unique_ptr<THostProcess>> workers;
    for (int left = count; left > 0; left -= kClientsPerWorker) {
        const int share = std::min(left, kClientsPerWorker);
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
        round.Connected += ok;
        std::string rest;
        std::getline(fields, rest);
        round.Failures += rest;
    }
    round.LoginSeconds = (end - start) / 1000.0;
    round.Notes.push_back("server side: " + zelbench::KernelDropCounters(zeltest::Network().Peer));
    round.Notes.push_back("client side: " + zelbench::KernelDropCounters(nullptr));

    // Memory once the logins have settled.
    zel::SleepMs(2000);
    round.ServerKiBPerClient = static_cast<double>(zelbench::SampleProcess(server.Pid()).RssKiB - rssBefore) / count;

    // Hold the clients for longer than the watchdog's drop time (the third check, 1.3 cycles
    // apart, drops a client at most 5.2 cycles after its last heartbeat), measuring the CPU
    // per heartbeat over whole cycles: every client sends one heartbeat per cycle.
    const int holdSeconds = std::max<int>(windowSeconds, static_cast<int>(kCycleMs * 52 / 10000) + 5);
    const size_t windowMark = server.LineCount();
    const int64_t serverCpu0 = zelbench::SampleProcess(server.Pid()).CpuUs;
    const int64_t clientCpu0 = WorkersCpuUs(workers);
    zel::SleepMs(static_cast<uint32_t>(holdSeconds) * 1000);
    const int64_t serverCpu1 = zelbench::SampleProcess(server.Pid()).CpuUs;
    const int64_t clientCpu1 = WorkersCpuUs(workers);

    // Logged in are the clients whose channel is still open after the hold.
    for (auto& worker : workers) {
        const size_t from = worker->LineCount();
        worker->Send("check");
        const int line = worker->WaitPrefix("CHECKED ", 120000, from);
        if (line >= 0)
            round.LoggedIn += std::atoi(worker->Line(line).c_str() + 8);
    }
    const double beats = static_cast<double>(round.LoggedIn) * holdSeconds * 1000.0 / kCycleMs;
    if (beats > 0) {
        round.ServerUsPerBeat = (serverCpu1 - serverCpu0) / beats;
        round.ClientUsPerBeat = (clientCpu1 - clientCpu0) / beats;
    }

    // Nobody dropped or gone while the heartbeats ran.
    round.Dropped = zelbench::CountLines(server, "LOG 0 Disconnecting non reacting peer");
    for (size_t i = windowMark; i < server.LineCount(); ++i) {
        const std::string line = server.Line(static_cast<int>(i));
        if (StartsWith(line, "LOG 0 Peer ") && line.find(" disconnected") != std::string::npos)
            ++round.Dropped;
    }
    round.ListedAtEnd = zelbench::AskCount(server);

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
    std::string error;
    if (!zelbench::PrepareBench(*std::max_element(counts.begin(), counts.end()), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    std::printf("%8s %14s %10s %10s %16s %18s %18s %8s %8s\n", "clients", "connected (s)", "connected", "logged-in",
                "server KiB/client", "server us/beat", "client us/beat", "listed", "dropped");
    std::fflush(stdout);
    bool met = true;
    for (int count : counts) {
        const TRound r = RunRound(count, window);
        std::printf("%8d %14.2f %10d %10d %16.1f %18.1f %18.1f %8d %8d%s\n", r.Count, r.LoginSeconds, r.Connected,
                    r.LoggedIn, r.ServerKiBPerClient, r.ServerUsPerBeat, r.ClientUsPerBeat, r.ListedAtEnd, r.Dropped,
                    r.Failures.empty() ? "" : ("  failures:" + r.Failures).c_str());
        for (const std::string& note : r.Notes)
            std::printf("         client log: %s\n", note.c_str());
        std::fflush(stdout);
        met = met && r.Listed && r.Connected == r.Count && r.LoggedIn == r.Count && r.ListedAtEnd == r.Count
              && r.Dropped == 0 && r.ServerKiBPerClient < 64.0 && (r.Count < 2000 || r.LoginSeconds <= 15.0);
    }
    std::printf("targets %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
