// Wire benchmark: the server object of libKORA.so against a minimal reference server, in
// one run on the same machine. For each server, N clients that speak the command channel
// directly from this process (bench/WireLoad) connect at once; the program prints the time
// until all N are logged in (their first heartbeat answered) and listed by the server, the
// server's CPU time per login and per heartbeat (from /proc/<pid>/stat), its memory per
// connection (resident growth / connections held), its threads and descriptors, and the ratios of the
// server object to the reference. Each server then holds its clients for longer than the
// watchdog's drop time at the chosen cycle, and the program counts every client dropped,
// lost or left without a heartbeat answer.
//
// Everything runs in network namespaces of its own (run it as root): the servers in the peer
// namespace at 192.168.77.2, the clients at 192.168.77.1.
//
//   kora_wire_bench [--clients N] [--cycle MS] [--hold S] [--servers ref,ref-nolist,kora]
//                   [--threads T] [--deadline S] [--spread MS] [--greeting S] [--perf FILE]
//
// Defaults: 10000 clients, cycle 10000 ms, hold 5.2 cycles + 5 s, all three servers, two
// load threads, 180 s for the logins, all connects at once; a connect without its greeting
// after 60 s is closed and made again a second later. The clients are patient on purpose:
// one that gives up sooner (a real one waits 1 s) connects anew and adds a disconnect and a
// connect to the server's work, which measures churn rather than logins (kora_soak does).
//
// Columns: logged in (first heartbeat answered) by the end of the storm; seconds until all
// were logged in and listed (">": not all by the deadline); held: still logged in after the
// hold; server CPU per login (over the storm) and per answered heartbeat (over the hold);
// resident growth per connection held; the server's threads and descriptors at load; clients
// dropped, lost (closed without the drop line), heartbeats still unanswered when the next
// was due, login steps not answered by the deadline; seconds until the server listed no
// client after all closed at once.
//
// With --perf, perf record (which must be installed) profiles each server during its storm
// into FILE.<server>; read it with perf report -i FILE.kora.
#include "bench/BenchSetup.h"
#include "bench/ProcessProbe.h"
#include "bench/WireLoad.h"
#include "platform/Thread.h"
#include "tests/common/NetSandbox.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using zelbench::EServerKind;
using zeltest::MonotonicMs;

namespace {

struct TSettings {
    int Clients = 10000;
    uint32_t CycleMs = 10000;
    int HoldSeconds = 0;  // 0: 5.2 cycles + 5 s
    std::vector<EServerKind> Servers{EServerKind::Reference, EServerKind::ReferenceNoList, EServerKind::Kora};
    int Threads = 2;
    int DeadlineSeconds = 180;
    uint32_t SpreadMs = 0;
    int GreetingSeconds = 60;
    std::string PerfFile;  // profile each server's storm into PerfFile.<server>
};

// A profile of one process taken by perf record (call graphs) until it is stopped.
class TProfile {
public:
    TProfile(pid_t target, const std::string& file)
    {
        const std::string pid = std::to_string(target);
        std::vector<std::string> args{"perf", "record", "-q", "-g", "-F", "499", "-p", pid, "-o", file};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&FPid, "perf", nullptr, nullptr, argv.data(), environ) != 0)
            FPid = -1;
    }
    ~TProfile()
    {
        if (FPid <= 0)
            return;
        // perf writes its file out when interrupted.
        ::kill(FPid, SIGINT);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    TProfile(const TProfile&) = delete;
    TProfile& operator=(const TProfile&) = delete;
    bool Running() const { return FPid > 0; }

private:
    pid_t FPid = -1;
};

struct TResult {
    EServerKind Kind = EServerKind::Kora;
    bool Started = false;
    int LoggedIn = 0;
    bool Listed = false;
    double LoginSeconds = 0;
    double CpuUsPerLogin = 0;
    double CpuUsPerBeat = 0;
    double KiBPerConnection = 0;
    zelbench::TProcessSample AtLoad;
    zelbench::TWireLoadStats Load;
    int ServerDrops = 0;
    int CountAtEnd = -1;
    double TeardownSeconds = -1;
    std::string KernelCounters;
};

void Note(const std::string& text)
{
    std::printf("# %s\n", text.c_str());
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

TResult RunServer(EServerKind kind, const TSettings& settings, uint16_t port)
{
    TResult result;
    result.Kind = kind;
    const char* name = zelbench::ServerName(kind);
    std::string error;
    auto server = zelbench::StartServer(kind, port, settings.CycleMs, error);
    if (!server) {
        Note(error);
        return result;
    }
    result.Started = true;
    zel::SleepMs(1000);
    const zelbench::TProcessSample before = zelbench::SampleProcess(server->Pid());

    zelbench::TWireLoadOptions options;
    options.ServerIP = zeltest::kPeerIP;
    options.ServerPort = port;
    options.Clients = settings.Clients;
    options.Threads = settings.Threads;
    options.StartSpreadMs = settings.SpreadMs;
    // A client waits for each login step as long as the run gives it (the time until all
    // are in is what is measured); only a greeting that does not come makes it connect anew.
    options.GreetingTimeoutMs = static_cast<uint32_t>(settings.GreetingSeconds) * 1000;
    options.StepTimeoutMs = static_cast<uint32_t>(settings.DeadlineSeconds) * 1000;
    zelbench::TWireLoad load(options);
    std::unique_ptr<TProfile> profile;
    if (!settings.PerfFile.empty()) {
        profile = std::make_unique<TProfile>(server->Pid(), settings.PerfFile + "." + name);
        zel::SleepMs(500);  // perf attaches before the storm begins
    }
    const size_t mark = server->LineCount();
    const int64_t start = MonotonicMs();
    if (!load.Start(error)) {
        Note(std::string(name) + ": load did not start: " + error);
        return result;
    }

    // The storm: until every client is logged in and the server has listed them all.
    const int n = settings.Clients;
    const int64_t deadline = start + settings.DeadlineSeconds * 1000LL;
    int64_t allIn = -1;
    int64_t listed = -1;
    int64_t nextNote = start + 10000;
    while (MonotonicMs() < deadline && (allIn < 0 || listed < 0)) {
        if (listed < 0) {
            const int line = zelbench::WaitList(*server, n, n, 20, mark);
            if (line >= 0)
                listed = server->LineTime(line);
        } else {
            zel::SleepMs(20);
        }
        if (allIn < 0 && load.Stats().LoggedIn == n)
            allIn = MonotonicMs();
        if (MonotonicMs() >= nextNote) {
            nextNote += 10000;
            Note(std::string(name) + ": " + std::to_string(load.Stats().LoggedIn) + " logged in after "
                 + std::to_string((MonotonicMs() - start) / 1000) + " s");
        }
    }
    const int64_t stormEnd = allIn >= 0 && listed >= 0 ? std::max(allIn, listed) : MonotonicMs();
    const zelbench::TProcessSample afterStorm = zelbench::SampleProcess(server->Pid());
    profile.reset();
    result.Listed = listed >= 0;
    result.LoggedIn = static_cast<int>(load.Stats().LoggedIn);
    result.LoginSeconds = (stormEnd - start) / 1000.0;
    result.CpuUsPerLogin =
        result.LoggedIn > 0 ? static_cast<double>(afterStorm.CpuUs - before.CpuUs) / result.LoggedIn : 0;

    // Memory and threads once the logins have settled.
    zel::SleepMs(2000);
    result.AtLoad = zelbench::SampleProcess(server->Pid());
    const int64_t held = load.Stats().LoggedIn;
    result.KiBPerConnection = held > 0 ? static_cast<double>(result.AtLoad.RssKiB - before.RssKiB) / held : 0;

    // Hold the clients beyond the watchdog's drop time (it drops at the third check after
    // 1.3 cycles each, at most 5.2 cycles after a client's last heartbeat) and measure the
    // heartbeats' CPU on the way.
    const int64_t hold = settings.HoldSeconds > 0 ? settings.HoldSeconds * 1000LL : settings.CycleMs * 52LL / 10 + 5000;
    Note(std::string(name) + ": storm over after " + Fixed(result.LoginSeconds, 2) + " s, holding "
         + std::to_string(hold / 1000) + " s");
    const int64_t beats0 = load.Stats().BeatsAnswered;
    const int64_t cpu0 = result.AtLoad.CpuUs;
    const int64_t holdEnd = stormEnd + hold;
    while (MonotonicMs() < holdEnd)
        zel::SleepMs(static_cast<uint32_t>(std::min<int64_t>(1000, holdEnd - MonotonicMs())));
    const int64_t cpu1 = zelbench::SampleProcess(server->Pid()).CpuUs;
    result.Load = load.Stats();
    const int64_t beats = result.Load.BeatsAnswered - beats0;
    result.CpuUsPerBeat = beats > 0 ? static_cast<double>(cpu1 - cpu0) / static_cast<double>(beats) : 0;
    result.ServerDrops = zelbench::CountLines(*server, "LOG 0 Disconnecting non reacting peer", mark);
    result.CountAtEnd = zelbench::AskCount(*server);
    result.KernelCounters = zelbench::KernelDropCounters(zeltest::Network().Peer);

    // Every client leaves at once; the server drains them.
    const size_t closing = server->LineCount();
    const int64_t closeStart = MonotonicMs();
    load.Stop();
    const int empty = zelbench::WaitList(*server, 0, 0, 120000, closing);
    if (empty >= 0)
        result.TeardownSeconds = (server->LineTime(empty) - closeStart) / 1000.0;
    server->Quit(60000);
    return result;
}

void PrintResults(const std::vector<TResult>& results, const TSettings& settings)
{
    std::printf("\n%-11s %11s %13s %6s %10s %10s %10s %8s %7s %8s %5s %5s %7s %9s\n", "server", "logged in",
                "in+listed s", "held", "us/login", "us/beat", "KiB/conn", "threads", "fds", "dropped", "lost", "late",
                "stalled", "drain s");
    for (const TResult& r : results) {
        if (!r.Started) {
            std::printf("%-11s did not start\n", zelbench::ServerName(r.Kind));
            continue;
        }
        // A drop that the client saw and the server logged is one drop.
        const long long dropped = std::max<long long>(r.Load.Dropped, r.ServerDrops);
        std::printf("%-11s %5d/%-5d %12s%s %6lld %10s %10s %10s %8d %7d %8lld %5lld %5lld %7lld %9s\n",
                    zelbench::ServerName(r.Kind), r.LoggedIn, settings.Clients, Fixed(r.LoginSeconds, 2).c_str(),
                    r.Listed && r.LoggedIn == settings.Clients ? " " : ">", static_cast<long long>(r.Load.LoggedIn),
                    Fixed(r.CpuUsPerLogin, 0).c_str(), Fixed(r.CpuUsPerBeat, 1).c_str(),
                    Fixed(r.KiBPerConnection, 2).c_str(), r.AtLoad.Threads, r.AtLoad.Fds, dropped,
                    static_cast<long long>(r.Load.Lost), static_cast<long long>(r.Load.BeatsLate),
                    static_cast<long long>(r.Load.Stalled),
                    r.TeardownSeconds < 0 ? "-" : Fixed(r.TeardownSeconds, 2).c_str());
    }
    for (const TResult& r : results) {
        if (!r.Started)
            continue;
        const auto& l = r.Load;
        std::printf("\n%s: login ms %s\n", zelbench::ServerName(r.Kind), zelbench::SpreadText(l.LoginMs).c_str());
        std::printf(
            "  connects %lld, failed %lld, no greeting %lld, greeting after 1 s %lld, refused %lld, protocol "
            "errors %lld\n",
            static_cast<long long>(l.Connects), static_cast<long long>(l.ConnectFailures),
            static_cast<long long>(l.NoGreeting), static_cast<long long>(l.SlowGreetings),
            static_cast<long long>(l.Refused), static_cast<long long>(l.ProtocolErrors));
        std::printf(
            "  heartbeats sent %lld, answered %lld, late %lld; drop lines %lld (server's %d); listed at end %d\n",
            static_cast<long long>(l.BeatsSent), static_cast<long long>(l.BeatsAnswered),
            static_cast<long long>(l.BeatsLate), static_cast<long long>(l.Dropped), r.ServerDrops, r.CountAtEnd);
        std::printf("  server at load: %s; %s\n", zelbench::SampleText(r.AtLoad).c_str(), r.KernelCounters.c_str());
    }
    // The ratios of the server object to each reference measured in this run.
    const TResult* kora = nullptr;
    for (const TResult& r : results) {
        if (r.Kind == EServerKind::Kora && r.Started)
            kora = &r;
    }
    if (!kora)
        return;
    for (const TResult& ref : results) {
        if (ref.Kind == EServerKind::Kora || !ref.Started)
            continue;
        auto ratio = [](double a, double b) { return a > 0 && b > 0 ? Fixed(a / b, 1) + "x" : std::string("-"); };
        // A storm that did not end by the deadline gives a lower bound of its time, and no
        // cost per login.
        auto complete = [&](const TResult& r) { return r.Listed && r.LoggedIn == settings.Clients; };
        const bool both = complete(*kora) && complete(ref);
        const std::string time = !complete(ref)     ? std::string("-")
                                 : !complete(*kora) ? ">" + ratio(kora->LoginSeconds, ref.LoginSeconds)
                                                    : ratio(kora->LoginSeconds, ref.LoginSeconds);
        std::printf(
            "\nkora / %s: logged in and listed %s, CPU per login %s, CPU per heartbeat %s, memory per "
            "connection %s\n",
            zelbench::ServerName(ref.Kind), time.c_str(),
            both ? ratio(kora->CpuUsPerLogin, ref.CpuUsPerLogin).c_str() : "-",
            ratio(kora->CpuUsPerBeat, ref.CpuUsPerBeat).c_str(),
            ratio(kora->KiBPerConnection, ref.KiBPerConnection).c_str());
    }
}

bool ParseArgs(int argc, char** argv, TSettings& settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--clients")
            settings.Clients = std::atoi(value.c_str());
        else if (arg == "--cycle")
            settings.CycleMs = static_cast<uint32_t>(std::max(10000, std::atoi(value.c_str())));
        else if (arg == "--hold")
            settings.HoldSeconds = std::atoi(value.c_str());
        else if (arg == "--threads")
            settings.Threads = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--deadline")
            settings.DeadlineSeconds = std::max(10, std::atoi(value.c_str()));
        else if (arg == "--greeting")
            settings.GreetingSeconds = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--perf")
            settings.PerfFile = value;
        else if (arg == "--spread")
            settings.SpreadMs = static_cast<uint32_t>(std::max(0, std::atoi(value.c_str())));
        else if (arg == "--servers") {
            settings.Servers.clear();
            std::istringstream names(value);
            std::string name;
            while (std::getline(names, name, ',')) {
                EServerKind kind;
                if (!zelbench::ParseServerKind(name, kind))
                    return false;
                settings.Servers.push_back(kind);
            }
        } else {
            return false;
        }
    }
    return settings.Clients > 0 && !settings.Servers.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    if (!ParseArgs(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: kora_wire_bench [--clients N] [--cycle MS] [--hold S] [--servers ref,ref-nolist,kora]\n"
                     "                       [--threads T] [--deadline S] [--spread MS] [--greeting S]\n"
                     "                       [--perf FILE]\n");
        return 2;
    }
    std::string error;
    if (!zelbench::PrepareBench(settings.Clients, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    Note(std::to_string(settings.Clients) + " clients, cycle " + std::to_string(settings.CycleMs) + " ms; "
         + zelbench::MachineLoad());
    const int64_t fdLimit = zelbench::DescriptorLimit();
    if (fdLimit < settings.Clients + 64)
        Note("warning: a server process may hold only " + std::to_string(fdLimit)
             + " descriptors here (the hard limit; raising it needs CAP_SYS_RESOURCE), about "
             + std::to_string(fdLimit - 64) + " clients");
    const int64_t headroom = zelbench::ThreadHeadroom();
    if (headroom < settings.Clients + 1000)
        Note("warning: the system takes only " + std::to_string(headroom)
             + " more threads (kernel.pid_max); a server with a thread per peer may not reach them all");

    std::vector<TResult> results;
    uint16_t port = 32095;
    for (EServerKind kind : settings.Servers) {
        Note(std::string("running ") + zelbench::ServerName(kind));
        // A port of its own for each run, so no connection of the last one is in the way.
        results.push_back(RunServer(kind, settings, port++));
        Note(zelbench::MachineLoad());
    }
    PrintResults(results, settings);
    bool allHeld = true;
    for (const TResult& r : results) {
        allHeld = allHeld && r.Started && r.LoggedIn == settings.Clients && r.Listed && r.Load.Dropped == 0
                  && r.ServerDrops == 0 && r.Load.Lost == 0 && r.Load.LoggedIn == settings.Clients
                  && r.CountAtEnd == settings.Clients;
    }
    std::printf("\nevery client logged in, listed and held: %s\n", allHeld ? "yes" : "NO");
    return allHeld ? 0 : 1;
}
