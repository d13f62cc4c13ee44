// The server at one of its limits under a flood (a program, not a test): clients that stay
// logged in, then the server held to its limit (descriptors: its descriptor limit lowered;
// tasks: a task limit of its own, as a service manager or a container sets one) and a flood
// of connections larger than the room left, each reconnecting as soon as the server drops it.
// Each flood connection is greeted and then says nothing, one empty line, or the user name's
// command line without its text block. While the flood lasts, client objects of the library
// log in one after the other with a single ConnectTo each, as a host would; the same tries
// without the flood, made first in the same run, are the reference. It prints how many new
// peers the server takes per second at its limit, the longest time it took none, the logins
// that succeeded and the longest a client object waited, and whether the clients that were
// logged in kept their sessions. It passes when at least 9 of 10 tries log in during the
// flood and no logged-in client was dropped or lost.
//
// Everything runs in network namespaces of its own (run it as root): the server in the peer
// namespace at 192.168.77.2, the clients and the flood at 192.168.77.1. With --flood-from A
// the flood comes from A addresses of its own instead, and the steady clients from one
// address per 8 of them, as workstations would (10.77.0.1 on, routed through 192.168.77.1);
// the client objects' tries stay at 192.168.77.1. With --firewall N the server's namespace
// first loads the firewall rule that zel-connlimit.nft beside the program holds, with N
// connections per address; the tries that logged in stay connected, so with N below the
// number of tries the rule refuses the last of them, as it would a workstation's programs.
//
//   kora_flood [--limit descriptors|tasks] [--flood silent|line|login] [--server-fds N]
//              [--server-tasks N] [--idle K] [--steady M] [--tries T] [--threads T]
//              [--flood-from A] [--firewall N]
//
// Defaults: the descriptor limit of 1500 with 3000 flood connections, or a task limit of
// 600 with 1000; silent connections; 200 steady clients; 10 tries; the flood from the
// clients' address; no firewall rule.
#include "bench/BenchSetup.h"
#include "bench/ProcessProbe.h"
#include "bench/WireLoad.h"
#include "platform/ComBase.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/TaskLimit.h"
#include "tests/common/TestFiles.h"

#include "include/KORA.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using zeltest::MonotonicMs;

namespace {

constexpr uint16_t PORT = 32095;
constexpr uint32_t CYCLE_MS = 10000;
// Tries begin at most this often, so that they spread over the flood.
constexpr int64_t TRY_SPACING_MS = 1000;
// Steady clients per address of their own, as on a workstation.
constexpr int STEADY_PER_ADDRESS = 8;
// The addresses of their own, 10.77.0.1 on; the server's side routes them through ours.
constexpr int MAX_OWN_ADDRESSES = 65000;
constexpr const char* OWN_NETWORK = "10.77.0.0/16";
// The rule file the README gives, copied beside the program by the build.
constexpr const char* FIREWALL_RULE_FILE = "zel-connlimit.nft";

enum class ELimit { Descriptors, Tasks };

struct TSettings {
    ELimit Limit = ELimit::Descriptors;
    zelbench::EIdleKind Flood = zelbench::EIdleKind::Silent;
    int ServerFds = 1500;
    int ServerTasks = 600;
    int Idle = -1;  // by the limit
    int Steady = 200;
    int Tries = 10;
    int Threads = 2;
    int FloodFrom = 0;  // addresses of the flood's own; 0: the clients' address
    int Firewall = 0;   // connections per address the firewall rule lets in; 0: no rule
};

// How many addresses of their own the steady clients take (none while the flood shares theirs).
int SteadyAddresses(const TSettings& s)
{
    return s.FloodFrom > 0 ? (s.Steady + STEADY_PER_ADDRESS - 1) / STEADY_PER_ADDRESS : 0;
}

bool ParseArgs(int argc, char** argv, TSettings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        const int number = std::atoi(value.c_str());
        if (arg == "--limit" && (value == "descriptors" || value == "tasks"))
            s.Limit = value == "tasks" ? ELimit::Tasks : ELimit::Descriptors;
        else if (arg == "--flood") {
            if (!zelbench::ParseIdleKind(value, s.Flood))
                return false;
        } else if (arg == "--server-tasks")
            s.ServerTasks = number;
        else if (arg == "--server-fds")
            s.ServerFds = number;
        else if (arg == "--idle")
            s.Idle = number;
        else if (arg == "--steady")
            s.Steady = number;
        else if (arg == "--tries")
            s.Tries = number;
        else if (arg == "--threads")
            s.Threads = std::max(1, number);
        else if (arg == "--flood-from")
            s.FloodFrom = number;
        else if (arg == "--firewall")
            s.Firewall = number;
        else
            return false;
    }
    if (s.Idle < 0)
        s.Idle = s.Limit == ELimit::Tasks ? 1000 : 3000;
    // A per-address rule needs the flood on addresses apart from the tries'.
    const bool firewallFits = s.Firewall == 0 || s.FloodFrom > 0;
    return s.ServerFds > 0 && s.ServerTasks > 0 && s.Idle > 0 && s.Steady >= 0 && s.Tries > 0 && s.FloodFrom >= 0
           && s.FloodFrom + SteadyAddresses(s) <= MAX_OWN_ADDRESSES && s.Firewall >= 0 && firewallFits;
}

std::string OwnFolder()
{
    const std::string exe = zel::ExecutableFile();
    return exe.substr(0, exe.rfind('/'));
}

// The n-th address of their own (n from 0).
std::string OwnAddress(int n)
{
    const int host = n + 1;
    return "10.77." + std::to_string(host >> 8) + "." + std::to_string(host & 255);
}

// Adds `count` addresses of their own to this side's interface, and the route to them on the
// server's side; false with a reason when the system refuses.
bool AddOwnAddresses(int count, std::string& error)
{
    zeltest::TTempDir dir("kora_flood");
    std::string batch;
    for (int n = 0; n < count; ++n)
        batch += "address add " + OwnAddress(n) + "/32 dev " + zeltest::LOCAL_IF + "\n";
    if (!zeltest::WriteFile(dir / "addresses", batch)
        || zeltest::RunCommand({"ip", "-batch", dir / "addresses"}) != 0) {
        error = "cannot add the flood's addresses";
        return false;
    }
    int routed = -1;
    zeltest::Network().Peer->Run([&] {
        routed = zeltest::RunCommand({"ip", "route", "add", OWN_NETWORK, "via", zeltest::LOCAL_IP});
    });
    if (routed != 0) {
        error = "cannot route the flood's addresses on the server's side";
        return false;
    }
    return true;
}

// Loads the firewall rule into the server's namespace, with `perAddress` in place of the
// number of connections its file allows; false with a reason when nft does not take it.
bool LoadFirewallRule(const std::string& ruleFile, int perAddress, std::string& error)
{
    std::string rule = zeltest::ReadFile(ruleFile);
    const std::string key = "ct count over ";
    const size_t at = rule.find(key);
    if (at == std::string::npos) {
        error = "no \"" + key + "N\" in " + ruleFile;
        return false;
    }
    const size_t number = at + key.size();
    const size_t end = rule.find_first_not_of("0123456789", number);
    rule.replace(number, end - number, std::to_string(perAddress));
    zeltest::TTempDir dir("kora_flood");
    int loaded = -1;
    if (zeltest::WriteFile(dir / "rule.nft", rule))
        zeltest::Network().Peer->Run([&] { loaded = zeltest::RunCommand({"nft", "-f", dir / "rule.nft"}); });
    if (loaded != 0) {
        error = "nft did not load " + ruleFile + " (is the package nftables installed?)";
        return false;
    }
    return true;
}

// The packets the rule refused, from its counter in the server's namespace.
std::string FirewallRefusals()
{
    std::string listing;
    zeltest::Network().Peer->Run([&] {
        listing = zeltest::CommandOutput({"nft", "list", "chain", "ip", "zel_connlimit", "input"});
    });
    const size_t at = listing.find("packets ");
    return at == std::string::npos ? std::string("?") : listing.substr(at + 8, listing.find(' ', at + 8) - at - 8);
}

struct TTry {
    int32_t Result = -1;
    int64_t Ms = 0;
};

// Tries a client object's ConnectTo each, one after the other; the logged-in ones stay
// connected in `kept` when it is given, else they disconnect at once.
std::vector<TTry> RunTries(zeltest::TKoraLibrary& kora, int tries, std::vector<zel::ComPtr<IVantClient>>* kept)
{
    std::vector<TTry> results;
    const std::u16string host(zeltest::PEER_IP, zeltest::PEER_IP + std::char_traits<char>::length(zeltest::PEER_IP));
    for (int i = 0; i < tries; ++i) {
        const int64_t begun = MonotonicMs();
        IVantClient* raw = nullptr;
        kora.ClientItf(&raw);
        zel::ComPtr<IVantClient> client = zel::ComPtr<IVantClient>::Attach(raw);
        TTry t;
        t.Result = client ? client->ConnectTo(host.c_str(), PORT) : -1;
        t.Ms = MonotonicMs() - begun;
        results.push_back(t);
        std::printf("  try %2d: %s after %lld ms\n", i + 1, t.Result == 0 ? "logged in" : "FAILED",
                    static_cast<long long>(t.Ms));
        if (t.Result != 0)
            std::printf("          result 0x%08X\n", static_cast<unsigned>(t.Result));
        std::fflush(stdout);
        if (t.Result == 0 && kept)
            kept->push_back(client);
        else if (client)
            client->Disconnect();
        const int64_t next = begun + TRY_SPACING_MS;
        if (MonotonicMs() < next)
            zel::SleepMs(static_cast<uint32_t>(next - MonotonicMs()));
    }
    return results;
}

int LoggedIn(const std::vector<TTry>& tries)
{
    return static_cast<int>(std::count_if(tries.begin(), tries.end(), [](const TTry& t) { return t.Result == 0; }));
}

int64_t Longest(const std::vector<TTry>& tries)
{
    int64_t longest = 0;
    for (const TTry& t : tries)
        longest = std::max(longest, t.Ms);
    return longest;
}

// Counts the idle connections the server greets, every 50 ms while it runs: the rate of new
// peers and the longest time without one.
class TAcceptWatch {
public:
    explicit TAcceptWatch(const zelbench::TWireLoad& load) : FLoad(load)
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TAcceptWatch() { Stop(); }
    void Stop()
    {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
    }
    int64_t Greeted() const { return FGreeted.load(); }
    int64_t Elapsed() const { return FLast.load() - FStart; }
    int64_t LongestGap() const { return FLongestGap.load(); }

private:
    void Run()
    {
        FStart = MonotonicMs();
        const int64_t first = FLoad.Stats().IdleGreeted;
        int64_t seen = first;
        int64_t seenAt = FStart;
        while (!FStop.load()) {
            zel::SleepMs(50);
            const int64_t now = MonotonicMs();
            const int64_t greeted = FLoad.Stats().IdleGreeted;
            if (greeted != seen) {
                seen = greeted;
                seenAt = now;
            }
            FLongestGap.store(std::max(FLongestGap.load(), now - seenAt));
            FGreeted.store(greeted - first);
            FLast.store(now);
        }
    }

    const zelbench::TWireLoad& FLoad;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    int64_t FStart = 0;
    std::atomic<int64_t> FLast{0};
    std::atomic<int64_t> FGreeted{0};
    std::atomic<int64_t> FLongestGap{0};
};

}  // namespace

int main(int argc, char** argv)
{
    TSettings s;
    if (!ParseArgs(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: kora_flood [--limit descriptors|tasks] [--flood silent|line|login] [--server-fds N]\n"
                     "                  [--server-tasks N] [--idle K] [--steady M] [--tries T] [--threads T]\n"
                     "                  [--flood-from A] [--firewall N]   (--firewall needs --flood-from)\n");
        return 2;
    }
    std::string error;
    if (!zelbench::PrepareBench(s.Idle + s.Steady, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (s.FloodFrom > 0 && !AddOwnAddresses(s.FloodFrom + SteadyAddresses(s), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (s.Firewall > 0 && !LoadFirewallRule(OwnFolder() + "/" + FIREWALL_RULE_FILE, s.Firewall, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const bool tasks = s.Limit == ELimit::Tasks;
    std::printf(
        "flood at the %s limit: server limit %d, %d %s connections that reconnect at once, "
        "%d steady clients, %d tries per phase; %s\n",
        tasks ? "task" : "descriptor", tasks ? s.ServerTasks : s.ServerFds, s.Idle, zelbench::IdleKindName(s.Flood),
        s.Steady, s.Tries, zelbench::MachineLoad().c_str());
    if (s.FloodFrom > 0)
        std::printf("the flood from %d addresses of its own, the steady clients from %d; firewall rule: %s\n",
                    s.FloodFrom, SteadyAddresses(s),
                    s.Firewall > 0 ? (std::to_string(s.Firewall) + " connections per address").c_str() : "none");
    std::fflush(stdout);

    auto server = zelbench::StartServer(zelbench::EServerKind::Kora, PORT, CYCLE_MS, error);
    if (!server) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    zeltest::TKoraLibrary kora(OwnFolder() + "/" + KORA_LIBRARY_NAME);
    if (!kora.Loaded()) {
        std::fprintf(stderr, "cannot load %s\n", KORA_LIBRARY_NAME);
        return 2;
    }

    std::printf("\nreference, no flood:\n");
    const std::vector<TTry> reference = RunTries(kora, s.Tries, nullptr);

    zelbench::TWireLoadOptions options;
    options.ServerIP = zeltest::PEER_IP;
    options.ServerPort = PORT;
    options.Clients = s.Steady;
    options.Steady = s.Steady;
    options.Threads = s.Threads;
    options.StartSpreadMs = 1000;
    options.Idle = s.Idle;
    options.IdleRetryMs = 0;
    options.IdleKind = s.Flood;
    options.Seed = static_cast<uint32_t>(MonotonicMs());
    for (int n = 0; n < s.FloodFrom; ++n)
        options.IdleSources.push_back(OwnAddress(n));
    for (int n = 0; n < SteadyAddresses(s); ++n)
        options.ClientSources.push_back(OwnAddress(s.FloodFrom + n));
    zelbench::TWireLoad load(options);
    if (!load.Start(error)) {
        std::fprintf(stderr, "load did not start: %s\n", error.c_str());
        return 2;
    }
    const int64_t steadyBy = MonotonicMs() + 60000;
    while (load.Stats().LoggedIn < s.Steady && MonotonicMs() < steadyBy)
        zel::SleepMs(100);
    std::printf("\n%lld steady clients logged in\n", static_cast<long long>(load.Stats().LoggedIn));

    zeltest::TTaskLimit taskLimit;
    if (tasks) {
        if (!taskLimit.Ready() || !taskLimit.Limit(server->Pid(), s.ServerTasks)) {
            std::fprintf(stderr, "cannot set the server's task limit: %s\n", taskLimit.Why().c_str());
            return 2;
        }
        std::printf("server threads %ld, task limit %d\n", zeltest::ThreadCount(server->Pid()), s.ServerTasks);
    } else {
        const rlimit limit{static_cast<rlim_t>(s.ServerFds), static_cast<rlim_t>(s.ServerFds)};
        if (::prlimit(server->Pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) {
            std::fprintf(stderr, "cannot set the server's descriptor limit\n");
            return 2;
        }
    }
    const size_t mark = server->LineCount();
    load.SetIdle(true);
    // Behind a firewall rule the flood may hold too few connections to bring the server to
    // its limit: that is what the rule is for, so the run goes on without it.
    const int atLimit = server->WaitPrefix("LOG 0 Server at its limit", s.Firewall > 0 ? 10000 : 60000, mark);
    if (atLimit < 0 && s.Firewall == 0) {
        std::fprintf(stderr, "the flood did not bring the server to its limit\n");
        return 2;
    }
    zel::SleepMs(3000);
    std::printf("flood on, server %s: %s\n", atLimit < 0 ? "NOT at its limit" : "at its limit",
                zelbench::SampleText(zelbench::SampleProcess(server->Pid())).c_str());
    std::printf("\nduring the flood:\n");
    std::fflush(stdout);

    const zelbench::TProcessSample before = zelbench::SampleProcess(server->Pid());
    TAcceptWatch watch(load);
    std::vector<zel::ComPtr<IVantClient>> kept;
    const std::vector<TTry> flooded = RunTries(kora, s.Tries, &kept);
    zel::SleepMs(2000);
    watch.Stop();
    const zelbench::TProcessSample during = zelbench::SampleProcess(server->Pid());
    const double cpuCores = watch.Elapsed() > 0 ? static_cast<double>(during.CpuUs - before.CpuUs) / 1000.0
                                                      / static_cast<double>(watch.Elapsed())
                                                : 0;
    int stillConnected = 0;
    for (auto& client : kept)
        stillConnected += client->IsConnected() ? 1 : 0;
    const zelbench::TWireLoadStats l = load.Stats();
    load.SetIdle(false);
    for (auto& client : kept)
        client->Disconnect();
    kept.clear();
    load.Stop();

    const double seconds = static_cast<double>(watch.Elapsed()) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(watch.Greeted()) / seconds : 0;
    std::printf("\n| | reference (no flood) | during the flood |\n|---|---:|---:|\n");
    std::printf("| logged in with one ConnectTo | %d of %d | %d of %d |\n", LoggedIn(reference), s.Tries,
                LoggedIn(flooded), s.Tries);
    std::printf("| longest ConnectTo | %lld ms | %lld ms |\n", static_cast<long long>(Longest(reference)),
                static_cast<long long>(Longest(flooded)));
    std::printf("\nat the limit: %.0f new peers per second over %.1f s, longest time without one %lld ms\n", rate,
                seconds, static_cast<long long>(watch.LongestGap()));
    std::printf("server during the flood: %s, %.2f cores busy (%.0f us per new peer)\n",
                zelbench::SampleText(during).c_str(), cpuCores, rate > 0 ? cpuCores * 1e6 / rate : 0.0);
    if (tasks)
        std::printf("threads the task limit refused the server: %ld\n", taskLimit.Refusals());
    if (s.Firewall > 0)
        std::printf("new connections the firewall rule refused: %s\n", FirewallRefusals().c_str());
    std::printf("logged in by ConnectTo and still connected at the end: %d of %zu\n", stillConnected,
                static_cast<size_t>(LoggedIn(flooded)));
    std::printf("steady clients logged in at the end %lld of %d; dropped %lld, lost %lld, late heartbeats %lld\n",
                static_cast<long long>(l.LoggedIn), s.Steady, static_cast<long long>(l.Dropped),
                static_cast<long long>(l.Lost), static_cast<long long>(l.BeatsLate));
    std::printf("idle connections greeted %lld, closed by the server %lld; %s; %s\n",
                static_cast<long long>(l.IdleGreeted), static_cast<long long>(l.IdleClosed),
                zelbench::KernelDropCounters(zeltest::Network().Peer).c_str(), zelbench::MachineLoad().c_str());

    const bool served = LoggedIn(flooded) * 10 >= s.Tries * 9;
    const bool sessionsKept =
        stillConnected == LoggedIn(flooded) && l.LoggedIn == s.Steady && l.Dropped == 0 && l.Lost == 0;
    std::printf("\nat least 9 in 10 logged in during the flood: %s; the logged-in clients kept their sessions: %s\n",
                served ? "yes" : "NO", sessionsKept ? "yes" : "NO");
    server->Quit(60000);
    return served && sessionsKept ? 0 : 1;
}
