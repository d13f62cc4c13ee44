// Soak of one server (a program, not a test): M clients that speak the command channel
// directly (bench/WireLoad) connect, log in, keep their heartbeat and leave at random for T
// minutes, some of them staying the whole time, with a flood of idle connections (greeted,
// then silent) for part of it. It prints the server's descriptors, threads and memory at the
// start and at the end (after every client has gone), the clients the server lost or wrongly
// dropped, and the longest login; it passes when the server is back where it started,
// nothing was lost and every login took at most 35 s.
//
// Everything runs in network namespaces of its own (run it as root): the server in the peer
// namespace at 192.168.77.2, the clients at 192.168.77.1.
//
//   kora_soak [--server kora|ref] [--clients M] [--minutes T] [--cycle MS] [--session MIN-MAX]
//             [--pause MIN-MAX] [--steady K] [--idle K] [--idle-at S] [--idle-for S]
//             [--server-fds N] [--threads T]
//
// Session and pause lengths are in seconds. Defaults: the server object, 1000 clients for
// 30 minutes at the 10000 ms cycle, sessions of 20 to 120 s with pauses of 1 to 10 s, 100
// steady clients, 2000 idle connections from the first third of the time to the second;
// --server-fds lowers the server's descriptor limit after its start, so that the idle flood
// can fill it.
#include "bench/BenchSetup.h"
#include "bench/ProcessProbe.h"
#include "bench/WireLoad.h"
#include "platform/Thread.h"
#include "tests/common/CommandWire.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/RawPeer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using zelbench::EServerKind;
using zeltest::MonotonicMs;

namespace {

struct TSettings {
    EServerKind Server = EServerKind::Kora;
    int Clients = 1000;
    double Minutes = 30;
    uint32_t CycleMs = 10000;
    uint32_t SessionMin = 20, SessionMax = 120;
    uint32_t PauseMin = 1, PauseMax = 10;
    int Steady = 100;
    int Idle = 2000;
    int IdleAt = -1;   // seconds; -1: a third of the time
    int IdleFor = -1;  // seconds; -1: a third of the time
    int ServerFds = 0;
    int Threads = 2;
};

bool ParseRange(const std::string& text, uint32_t& low, uint32_t& high)
{
    const size_t dash = text.find('-');
    low = static_cast<uint32_t>(std::atoi(text.c_str()));
    high = dash == std::string::npos ? low : static_cast<uint32_t>(std::atoi(text.c_str() + dash + 1));
    return high >= low;
}

bool ParseArgs(int argc, char** argv, TSettings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        const int number = std::atoi(value.c_str());
        if (arg == "--server") {
            if (!zelbench::ParseServerKind(value, s.Server))
                return false;
        } else if (arg == "--clients") {
            s.Clients = number;
        } else if (arg == "--minutes") {
            s.Minutes = std::atof(value.c_str());
        } else if (arg == "--cycle") {
            s.CycleMs = static_cast<uint32_t>(std::max(10000, number));
        } else if (arg == "--session") {
            if (!ParseRange(value, s.SessionMin, s.SessionMax) || s.SessionMin == 0)
                return false;
        } else if (arg == "--pause") {
            if (!ParseRange(value, s.PauseMin, s.PauseMax))
                return false;
        } else if (arg == "--steady") {
            s.Steady = number;
        } else if (arg == "--idle") {
            s.Idle = std::max(0, number);
        } else if (arg == "--idle-at") {
            s.IdleAt = number;
        } else if (arg == "--idle-for") {
            s.IdleFor = number;
        } else if (arg == "--server-fds") {
            s.ServerFds = number;
        } else if (arg == "--threads") {
            s.Threads = std::max(1, number);
        } else {
            return false;
        }
    }
    return s.Clients > 0 && s.Minutes > 0;
}

std::string Progress(int64_t elapsedMs, const zelbench::TWireLoadStats& l, const zelbench::TProcessSample& server)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "%4lld s: logged in %lld, logins %lld, dropped %lld, lost %lld, stalled %lld, late beats %lld, "
                  "idle open %lld; server %s",
                  static_cast<long long>(elapsedMs / 1000), static_cast<long long>(l.LoggedIn),
                  static_cast<long long>(l.Logins), static_cast<long long>(l.Dropped), static_cast<long long>(l.Lost),
                  static_cast<long long>(l.Stalled), static_cast<long long>(l.BeatsLate),
                  static_cast<long long>(l.IdleOpen), zelbench::SampleText(server).c_str());
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    TSettings s;
    if (!ParseArgs(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: kora_soak [--server kora|ref] [--clients M] [--minutes T] [--cycle MS]\n"
                     "                 [--session MIN-MAX] [--pause MIN-MAX] [--steady K] [--idle K]\n"
                     "                 [--idle-at S] [--idle-for S] [--server-fds N] [--threads T]\n");
        return 2;
    }
    const int64_t totalMs = static_cast<int64_t>(s.Minutes * 60000);
    const int64_t idleAt = s.IdleAt >= 0 ? s.IdleAt * 1000LL : totalMs / 3;
    const int64_t idleUntil = idleAt + (s.IdleFor >= 0 ? s.IdleFor * 1000LL : totalMs / 3);

    std::string error;
    if (!zelbench::PrepareBench(s.Clients + s.Idle, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::printf(
        "soak of %s: %d clients (%d steady) for %.1f min, cycle %u ms, sessions %u-%u s, pauses %u-%u s, "
        "%d idle connections from %lld s to %lld s; %s\n",
        zelbench::ServerName(s.Server), s.Clients, std::min(s.Steady, s.Clients), s.Minutes, s.CycleMs, s.SessionMin,
        s.SessionMax, s.PauseMin, s.PauseMax, s.Idle, static_cast<long long>(idleAt / 1000),
        static_cast<long long>(idleUntil / 1000), zelbench::MachineLoad().c_str());
    std::fflush(stdout);

    auto server = zelbench::StartServer(s.Server, 32095, s.CycleMs, error);
    if (!server) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (s.ServerFds > 0) {
        const rlimit limit{static_cast<rlim_t>(s.ServerFds), static_cast<rlim_t>(s.ServerFds)};
        if (::prlimit(server->Pid(), RLIMIT_NOFILE, &limit, nullptr) != 0)
            std::printf("cannot set the server's descriptor limit\n");
        else
            std::printf("server descriptor limit %d\n", s.ServerFds);
    }
    // A server starts its name lookup's worker for its first client and keeps it: one client
    // logs in and leaves first, so that the start is what the server comes back to.
    {
        zeltest::TRawPeer first;
        if (first.Connect(zeltest::PEER_IP, 32095) && first.Read(zeltest::AcceptedGreeting().size()).size() > 0) {
            first.Send(zeltest::LoginLine("01000004", "first"));
            first.Read(10);
        }
    }
    zel::SleepMs(1000);
    const zelbench::TProcessSample atStart = zelbench::SampleProcess(server->Pid());
    std::printf("start: server %s\n", zelbench::SampleText(atStart).c_str());
    std::fflush(stdout);

    zelbench::TWireLoadOptions options;
    options.ServerIP = zeltest::PEER_IP;
    options.ServerPort = 32095;
    options.Clients = s.Clients;
    options.Threads = s.Threads;
    options.StartSpreadMs = 5000;
    options.SessionMinMs = s.SessionMin * 1000;
    options.SessionMaxMs = s.SessionMax * 1000;
    options.PauseMinMs = s.PauseMin * 1000;
    options.PauseMaxMs = s.PauseMax * 1000;
    options.Steady = s.Steady;
    options.ComeBack = true;
    options.Idle = s.Idle;
    options.Seed = static_cast<uint32_t>(MonotonicMs());
    zelbench::TWireLoad load(options);
    const size_t mark = server->LineCount();
    const int64_t start = MonotonicMs();
    if (!load.Start(error)) {
        std::fprintf(stderr, "load did not start: %s\n", error.c_str());
        return 2;
    }
    bool idleOn = false;
    int64_t nextNote = start + 10000;
    for (int64_t elapsed = 0; elapsed < totalMs; elapsed = MonotonicMs() - start) {
        const bool idleWanted = s.Idle > 0 && elapsed >= idleAt && elapsed < idleUntil;
        if (idleWanted != idleOn) {
            idleOn = idleWanted;
            load.SetIdle(idleOn);
            std::printf("%4lld s: idle flood %s\n", static_cast<long long>(elapsed / 1000), idleOn ? "on" : "off");
        }
        if (MonotonicMs() >= nextNote) {
            nextNote += 10000;
            std::printf("%s\n", Progress(elapsed, load.Stats(), zelbench::SampleProcess(server->Pid())).c_str());
            std::fflush(stdout);
        }
        zel::SleepMs(static_cast<uint32_t>(std::clamp<int64_t>(totalMs - elapsed, 1, 200)));
    }

    // Everyone leaves; the server must come back to where it started.
    const zelbench::TWireLoadStats l = load.Stats();
    const size_t closing = server->LineCount();
    const int64_t closeStart = MonotonicMs();
    load.Stop();
    const int empty = zelbench::WaitList(*server, 0, 0, 120000, closing);
    const double drainSeconds = empty >= 0 ? (server->LineTime(empty) - closeStart) / 1000.0 : -1;
    zel::SleepMs(3000);
    const zelbench::TProcessSample atEnd = zelbench::SampleProcess(server->Pid());
    const int countAtEnd = zelbench::AskCount(*server);
    const int serverDrops = zelbench::CountLines(*server, "LOG 0 Disconnecting non reacting peer", mark);

    std::printf("\nend:   server %s (start: %s)\n", zelbench::SampleText(atEnd).c_str(),
                zelbench::SampleText(atStart).c_str());
    if (drainSeconds < 0)
        std::printf("server's client count at end %d; NOT all gone 120 s after the last close\n", countAtEnd);
    else
        std::printf("server's client count at end %d; all gone %.2f s after the last close\n", countAtEnd,
                    drainSeconds);
    std::printf("logins %lld (connects %lld), sessions ended by plan %lld\n", static_cast<long long>(l.Logins),
                static_cast<long long>(l.Connects), static_cast<long long>(l.SessionsEnded));
    std::printf(
        "wrongly dropped %lld, lost %lld, stalled logins %lld, protocol errors %lld, late heartbeats %lld "
        "(of %lld)\n",
        static_cast<long long>(l.Dropped), static_cast<long long>(l.Lost), static_cast<long long>(l.Stalled),
        static_cast<long long>(l.ProtocolErrors), static_cast<long long>(l.BeatsLate),
        static_cast<long long>(l.BeatsSent));
    std::printf("connect failures %lld, no greeting %lld, greeting after 1 s %lld, refused %lld\n",
                static_cast<long long>(l.ConnectFailures), static_cast<long long>(l.NoGreeting),
                static_cast<long long>(l.SlowGreetings), static_cast<long long>(l.Refused));
    std::printf("login ms: %s\n", zelbench::SpreadText(l.LoginMs).c_str());
    std::printf("idle connections greeted %lld, closed by the server %lld (server's drop lines %d); held ms: %s\n",
                static_cast<long long>(l.IdleGreeted), static_cast<long long>(l.IdleClosed), serverDrops,
                zelbench::SpreadText(l.IdleLifeMs).c_str());
    std::printf("%s; %s\n", zelbench::KernelDropCounters(zeltest::Network().Peer).c_str(),
                zelbench::MachineLoad().c_str());

    const bool back = atEnd.Fds == atStart.Fds && atEnd.Threads == atStart.Threads && countAtEnd == 0;
    const bool nothingLost = l.Dropped == 0 && l.Lost == 0 && l.Stalled == 0;
    // A login that takes longer than this, under any flood, has kept a user waiting too long.
    constexpr uint32_t kLongestLoginMs = 35000;
    const bool quick = l.LoginMs.empty() || *std::max_element(l.LoginMs.begin(), l.LoginMs.end()) <= kLongestLoginMs;
    std::printf("\nserver back where it started: %s; nothing lost: %s; every login within 35 s: %s\n",
                back ? "yes" : "NO", nothingLost ? "yes" : "NO", quick ? "yes" : "NO");
    server->Quit(60000);
    return back && nothingLost && quick ? 0 : 1;
}
