/*
 * Drives a load test against a line-based command server, spread over worker threads. TWireLoad
 * deals the regular and idle clients out to TWireWorker objects in contiguous blocks. Each worker
 * runs a single thread with an epoll loop and a time-ordered event queue. Regular clients go from
 * connect through the greeting, a fixed chain of login requests, the cycle query and a first
 * heartbeat, then send heartbeats until their session ends. Idle clients only hold the greeted
 * connection open. Each end of a connection is classified, counted and decides whether to retry
 * soon or start a new session after a pause; counters are atomic and samples sit behind a lock so
 * Stats can be read while workers run.
 */
#include "bench/WireLoad.h"

#include "netlib/KORA_CCON_Wire.h"
#include "tests/common/Ipv4Address.h"

#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <random>
#include <thread>

namespace zelbench {

namespace {

// Monotonic milliseconds, so schedules and timeouts are unaffected by wall-clock changes; every
// time compared in this file comes from here.
int64_t NowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Connection stages; the order from User through FirstBeat matters, because TakeAnswers moves to
// the next stage by adding one to the value.
enum class EStage : uint8_t {
    Off,
    Connecting,
    Greeting,
    User,
    Version,
    AppID,
    Ping,
    Cycle,
    FirstBeat,
    Beating,
    IdleHold
};

// What a queued event asks for: a (re)connect, a heartbeat, or the planned end of a session.
enum class EEvent : uint8_t { Connect, Beat, EndSession };

// A queued event carries the client's generation at scheduling time, so events for an ended
// connection are recognised and skipped.
struct TEvent {
    int64_t When;
    uint32_t Client;
    uint32_t Gen;
    EEvent Kind;
    // Used through std::greater, which turns the priority queue into a min-heap: the earliest When
    // is on top.
    bool operator>(const TEvent& other) const { return When > other.When; }
};

// A greeting counts as slow past the time a real client waits for it.
constexpr int64_t SLOW_GREETING_MS = 1000;
// Delay before another connect after a connect, greeting or refusal failure.
constexpr int64_t RETRY_MS = 1000;
// How often stalled connects and login steps are looked for.
constexpr int64_t SWEEP_MS = 250;
// Input buffer per client; a reply that does not fit ends the connection as a protocol error.
constexpr size_t INPUT_ROOM = 48;

}  // namespace

class TWireWorker {
public:
    // The worker's clients are the regular ones from firstNumber on and the idle ones from
    // firstIdle on, counted over all workers.
    TWireWorker(const TWireLoadOptions& options, int firstNumber, int regular, int firstIdle, int idle, uint32_t seed);
    ~TWireWorker();

    bool Start(std::string& error);
    void Stop();
    void SetIdle(bool on) { FIdleWanted.store(on); }
    void AddStats(TWireLoadStats& stats) const;

private:
    // Per-client state, reused across connections; End resets the connection fields and Connect
    // starts the next.
    struct TClient {
        int Fd = -1;
        EStage Stage = EStage::Off;
        bool Idle = false;
        bool Steady = false;
        bool LoggedIn = false;
        // Bytes held in In; never above INPUT_ROOM, which fits in the uint8_t.
        uint8_t InLen = 0;
        // Heartbeats sent and not yet answered, capped at 255.
        uint8_t BeatsOutstanding = 0;
        // Incremented by each End; events scheduled with an older value are ignored.
        uint32_t Gen = 0;
        int Number = 0;
        // Offset into FSources: regular sources first, then idle ones.
        int Source = -1;  // index into FSources, or none
        // Zero means no session started yet; set at the first connect of a session and kept across
        // retries, so login time includes them.
        int64_t SessionBegun = 0;
        int64_t ConnectBegun = 0;
        // When the current stage began; Sweep times login steps from it.
        int64_t StageSince = 0;
        // When the greeting arrived; an idle connection's lifetime is measured from here.
        int64_t GreetedAt = 0;
        char In[INPUT_ROOM];
    };

    // What ends a connection, for the counters and what follows.
    enum class EEnd {
        ConnectFailed,
        NoGreeting,
        Refused,
        Dropped,
        Lost,
        Stalled,
        Protocol,
        SessionOver,
        IdleClosed,
        Stopping
    };

    void Run();
    void Schedule(int64_t when, uint32_t client, EEvent kind);
    void RunDue(int64_t now);
    void Sweep(int64_t now);
    void FollowIdleWish(int64_t now);
    void Connect(uint32_t index, int64_t now);
    void OnEvent(uint32_t index, uint32_t events, int64_t now);
    void OnInput(TClient& client, int64_t now);
    // Takes the complete answers in the client's input; false when the connection ended.
    bool TakeAnswers(TClient& client, int64_t now);
    bool Send(TClient& client, const std::string& bytes);
    bool SendStep(TClient& client, int64_t now);
    void End(uint32_t index, EEnd why, int64_t now);
    void SetStage(TClient& client, EStage stage, int64_t now);
    uint32_t RandomIn(uint32_t low, uint32_t high);

    // A copy, so the worker does not depend on the caller's options object after construction.
    TWireLoadOptions FOptions;
    sockaddr_in FServer{};
    std::vector<sockaddr_in> FSources;
    std::vector<TClient> FClients;
    int FRegular;
    // Created on the worker thread in Start, and closed there after Run returns.
    int FEpoll = -1;
    std::thread FThread;
    // Set by Stop on another thread; Run checks it at least every 50 ms.
    std::atomic<bool> FStop{false};
    // Written by other threads through SetIdle; FIdleOn is the loop's own copy, compared each
    // pass.
    std::atomic<bool> FIdleWanted{false};
    bool FIdleOn = false;
    std::priority_queue<TEvent, std::vector<TEvent>, std::greater<TEvent>> FEvents;
    std::minstd_rand FRandom;
    // Heartbeat period, shared by the worker's clients and set from whichever client last got the
    // cycle answer; zero until then, but beats are scheduled only after that answer.
    uint32_t FCycleMs = 0;

    // The requests, built once.
    std::string FVersionRequest;
    std::string FAppIDRequest;
    const std::string FPingRequest = zel::CmdLine(cmdPing);
    const std::string FCycleRequest = zel::CmdLine(cmdGetLifepingCycle);
    const std::string FBeatRequest = zel::CmdLine(cmdLifeping);
    const std::string FGreeting = std::string(zel::GREETING_TEXT) + "\r\n" + zel::CmdLine(cmdAccepted);
    const std::string FRefusal = std::string(zel::GREETING_TEXT) + "\r\n" + zel::CmdLine(cmdRefused);
    const std::string FDropText = zel::CmdToHex(cmdDropped);
    std::string FIdleLine;

    // Atomic because AddStats reads them from another thread while the worker runs.
    struct TCounters {
        std::atomic<int64_t> Connects{0}, ConnectFailures{0}, NoGreeting{0}, SlowGreetings{0}, Refused{0}, Logins{0},
            LoggedIn{0}, BeatsSent{0}, BeatsAnswered{0}, BeatsLate{0}, Dropped{0}, Lost{0}, Stalled{0},
            ProtocolErrors{0}, SessionsEnded{0}, IdleOpen{0}, IdleGreeted{0}, IdleClosed{0};
        std::atomic<uint32_t> CycleMs{0};
    } FCount;
    // Guards both sample vectors, which the worker appends to and AddStats copies.
    mutable std::mutex FSampleLock;
    std::vector<uint32_t> FLoginMs;
    std::vector<uint32_t> FIdleLifeMs;
};

namespace {

// A login command line and its text block.
std::string LoginRequest(uint32_t code, const std::string& text)
{
    // The text is cut to leave room for the terminating zero byte inside the block.
    const std::string shortText = text.substr(0, zel::MAX_BLOCK_SIZE - 1);
    std::string request = zel::CmdLine(code);
    // The length byte counts the zero byte: "abc" gives 4, then "abc", then zero.
    request += static_cast<char>(shortText.size() + 1);
    request += shortText;
    request += '\0';
    return request;
}

}  // namespace

// The names ParseIdleKind accepts, so the two stay in step.
const char* IdleKindName(EIdleKind kind)
{
    switch (kind) {
    case EIdleKind::Silent: return "silent";
    case EIdleKind::EmptyLine: return "line";
    case EIdleKind::LoginCode: return "login";
    }
    return "?";
}

// Leaves kind unchanged when the text matches no name.
bool ParseIdleKind(const std::string& text, EIdleKind& kind)
{
    for (const EIdleKind k : {EIdleKind::Silent, EIdleKind::EmptyLine, EIdleKind::LoginCode}) {
        if (text == IdleKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

TWireWorker::TWireWorker(const TWireLoadOptions& options, int firstNumber, int regular, int firstIdle, int idle,
                         uint32_t seed)
    : FOptions(options), FRegular(regular), FRandom(seed)
{
    // Sources bind with port 0, leaving the port to the kernel at connect time.
    FServer = zeltest::Ipv4Address(options.ServerIP, options.ServerPort);
    // Regular clients' sources first, then the idle ones'.
    for (const auto* list : {&options.ClientSources, &options.IdleSources}) {
        for (const std::string& ip : *list)
            FSources.push_back(zeltest::Ipv4Address(ip, 0));
    }
    const int clientSources = static_cast<int>(options.ClientSources.size());
    const int idleSources = static_cast<int>(options.IdleSources.size());
    FClients.resize(static_cast<size_t>(regular + idle));
    for (int i = 0; i < regular + idle; ++i) {
        TClient& client = FClients[static_cast<size_t>(i)];
        client.Number = firstNumber + i;
        // The first regular slots are regular clients, the rest idle.
        client.Idle = i >= regular;
        // Steady clients, numbered below options.Steady, are never given a planned session end.
        client.Steady = !client.Idle && client.Number < options.Steady;
        // Regular clients pick a source by their global number, so the spread across sources does
        // not depend on the thread split.
        if (!client.Idle && clientSources > 0)
            client.Source = client.Number % clientSources;
        else if (client.Idle && idleSources > 0)
            client.Source = clientSources + (firstIdle + i - regular) % idleSources;
    }
    FVersionRequest = LoginRequest(cmdLoginAppVersion, options.AppVersion);
    FAppIDRequest = LoginRequest(cmdLoginAppID, options.AppID);
    // Silent leaves FIdleLine empty, and nothing is sent after the greeting.
    switch (options.IdleKind) {
    case EIdleKind::Silent: break;
    case EIdleKind::EmptyLine: FIdleLine = "\r\n"; break;
    case EIdleKind::LoginCode: FIdleLine = zel::CmdLine(cmdLoginUser); break;
    }
}

TWireWorker::~TWireWorker()
{
    Stop();
}

// Blocks until the thread reports its setup; an empty message means success and the loop is
// running.
bool TWireWorker::Start(std::string& error)
{
    // The lambda holds a reference to this local, so it must set the value before Run; Start is
    // waiting on the future, which keeps the promise alive until then.
    std::promise<std::string> setup;
    std::future<std::string> outcome = setup.get_future();
    try {
        FThread = std::thread([this, &setup] {
#ifndef __SANITIZE_THREAD__
            // A descriptor table of its own: the descriptor limit bounds each table, so the
            // threads together may hold more connections than one process could. What the
            // copy took over from the process is not this thread's to keep open. (The race
            // detector knows one table per process: it would take the same numbers in two
            // tables for one descriptor, so there the thread keeps the process's table.)
            if (::unshare(CLONE_FILES) != 0) {
                setup.set_value(std::string("unshare(CLONE_FILES): ") + std::strerror(errno));
                return;
            }
            ::close_range(3, ~0U, 0);
#endif
            FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
            if (FEpoll < 0) {
                setup.set_value(std::string("epoll_create1: ") + std::strerror(errno));
                return;
            }
            setup.set_value(std::string());
            Run();
            // Run closed every connection.
            ::close(FEpoll);
        });
    } catch (const std::exception& e) {
        error = std::string("thread: ") + e.what();
        return false;
    }
    // Waits for the thread's setup result; on failure the thread has already returned and is
    // joined by Stop.
    error = outcome.get();
    return error.empty();
}

// Safe to call more than once: a joined thread is no longer joinable.
void TWireWorker::Stop()
{
    FStop.store(true);
    if (FThread.joinable())
        FThread.join();
}

// Inclusive range: low 10, high 20 gives one of 11 values; an empty or reversed range gives low.
uint32_t TWireWorker::RandomIn(uint32_t low, uint32_t high)
{
    if (high <= low)
        return low;
    return low + static_cast<uint32_t>(FRandom() % (high - low + 1));
}

void TWireWorker::Schedule(int64_t when, uint32_t client, EEvent kind)
{
    // Captures the current generation, so End (which increments it) cancels this event.
    FEvents.push(TEvent{when, client, FClients[client].Gen, kind});
}

void TWireWorker::SetStage(TClient& client, EStage stage, int64_t now)
{
    client.Stage = stage;
    client.StageSince = now;
}

void TWireWorker::Run()
{
    // Only regular clients are scheduled here; idle ones connect when FollowIdleWish sees the wish
    // turned on.
    const int64_t start = NowMs();
    const int total = std::max(1, FOptions.Clients);
    for (int i = 0; i < FRegular; ++i) {
        // Start times spread in proportion to the global number: spread 10000 ms, 1000 clients,
        // number 250 gives 2500 ms.
        const int64_t offset =
            static_cast<int64_t>(FOptions.StartSpreadMs) * FClients[static_cast<size_t>(i)].Number / total;
        Schedule(start + offset, static_cast<uint32_t>(i), EEvent::Connect);
    }
    std::vector<epoll_event> ready(512);
    int64_t nextSweep = start + SWEEP_MS;
    while (!FStop.load()) {
        int64_t now = NowMs();
        FollowIdleWish(now);
        // Sleeps at most 50 ms, less when an event is due sooner, so Stop and the idle wish are
        // noticed promptly.
        int64_t wait = 50;
        if (!FEvents.empty())
            wait = std::clamp<int64_t>(FEvents.top().When - now, 0, wait);
        // A failed or interrupted wait returns a negative n, so the loop below does nothing and
        // the due events still run.
        const int n = ::epoll_wait(FEpoll, ready.data(), static_cast<int>(ready.size()), static_cast<int>(wait));
        // Time is read again after the wait, so handlers and due events see the current time.
        now = NowMs();
        for (int i = 0; i < n; ++i)
            OnEvent(ready[static_cast<size_t>(i)].data.u32, ready[static_cast<size_t>(i)].events, now);
        RunDue(now);
        if (now >= nextSweep) {
            Sweep(now);
            nextSweep = now + SWEEP_MS;
        }
    }
    const int64_t now = NowMs();
    for (uint32_t i = 0; i < FClients.size(); ++i) {
        if (FClients[i].Fd >= 0)
            End(i, EEnd::Stopping, now);
    }
}

void TWireWorker::FollowIdleWish(int64_t now)
{
    // Acts only on a change, so each switch connects or ends idle clients once.
    const bool wanted = FIdleWanted.load();
    if (wanted == FIdleOn)
        return;
    FIdleOn = wanted;
    for (uint32_t i = static_cast<uint32_t>(FRegular); i < FClients.size(); ++i) {
        // Idle clients already waiting on a scheduled retry are left to that event.
        if (wanted && FClients[i].Stage == EStage::Off)
            Connect(i, now);
        else if (!wanted && FClients[i].Fd >= 0)
            End(i, EEnd::Stopping, now);
    }
}

void TWireWorker::RunDue(int64_t now)
{
    // Runs every event that is due, including ones made due by handlers in this same pass.
    while (!FEvents.empty() && FEvents.top().When <= now) {
        const TEvent event = FEvents.top();
        FEvents.pop();
        TClient& client = FClients[event.Client];
        if (event.Gen != client.Gen)
            continue;
        switch (event.Kind) {
        case EEvent::Connect:
            // A retry for an idle client is dropped while idle mode is off.
            if (client.Stage == EStage::Off && (!client.Idle || FIdleOn))
                Connect(event.Client, now);
            break;
        case EEvent::Beat:
            if (client.Stage != EStage::Beating)
                break;
            // A beat sent while the previous one is unanswered is counted as late; the beat is
            // still sent.
            if (client.BeatsOutstanding > 0)
                FCount.BeatsLate.fetch_add(1, std::memory_order_relaxed);
            if (!Send(client, FBeatRequest)) {
                End(event.Client, EEnd::Lost, now);
                break;
            }
            client.BeatsOutstanding = static_cast<uint8_t>(std::min(client.BeatsOutstanding + 1, 255));
            FCount.BeatsSent.fetch_add(1, std::memory_order_relaxed);
            // The next heartbeat keeps the phase, whatever this one's delay.
            Schedule(event.When + FCycleMs, event.Client, EEvent::Beat);
            break;
        case EEvent::EndSession:
            // A client not yet beating ignores the event; the generation check already drops
            // events from older connections.
            if (client.Stage == EStage::Beating)
                End(event.Client, EEnd::SessionOver, now);
            break;
        }
    }
}

void TWireWorker::Sweep(int64_t now)
{
    for (uint32_t i = 0; i < FClients.size(); ++i) {
        const TClient& client = FClients[i];
        switch (client.Stage) {
        case EStage::Connecting:
        case EStage::Greeting:
            // The whole connect and greeting is timed from ConnectBegun, unlike login steps, which
            // are timed per stage.
            if (now - client.ConnectBegun > FOptions.GreetingTimeoutMs)
                End(i, EEnd::NoGreeting, now);
            break;
        case EStage::User:
        case EStage::Version:
        case EStage::AppID:
        case EStage::Ping:
        case EStage::Cycle:
        case EStage::FirstBeat:
            if (now - client.StageSince > FOptions.StepTimeoutMs)
                End(i, EEnd::Stalled, now);
            break;
        // Off, Beating and IdleHold have no timeout here; a silent beating connection only shows
        // as late beats.
        default: break;
        }
    }
}

void TWireWorker::Connect(uint32_t index, int64_t now)
{
    TClient& client = FClients[index];
    // Idle connects are not counted, keeping Connects about regular clients.
    if (!client.Idle)
        FCount.Connects.fetch_add(1, std::memory_order_relaxed);
    if (client.SessionBegun == 0)
        client.SessionBegun = now;
    client.ConnectBegun = now;
    client.InLen = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // No descriptor was set, so End is not called; the retry keeps the current generation and
    // stays valid.
    if (fd < 0) {
        FCount.ConnectFailures.fetch_add(1, std::memory_order_relaxed);
        Schedule(now + RETRY_MS, index, EEvent::Connect);
        return;
    }
    client.Fd = fd;
    SetStage(client, EStage::Connecting, now);
    if (client.Source >= 0) {
        // The port is chosen at the connect, for this address and the server's, so that
        // each source address has the whole port range for every server.
        const int yes = 1;
        const sockaddr_in& source = FSources[static_cast<size_t>(client.Source)];
        // The source address is bound without reserving a port, so the port is picked at connect
        // for the address pair.
        if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            End(index, EEnd::ConnectFailed, now);
            return;
        }
    }
    epoll_event event{};
    // Level-triggered writability signals completion of the non-blocking connect.
    event.events = EPOLLIN | EPOLLOUT;
    // The client index is the epoll key; OnEvent uses it straight as an index into FClients.
    event.data.u32 = index;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        End(index, EEnd::ConnectFailed, now);
        return;
    }
    // EINPROGRESS is the normal result for a non-blocking socket; the outcome comes later as an
    // epoll event.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&FServer), sizeof FServer) != 0 && errno != EINPROGRESS)
        End(index, EEnd::ConnectFailed, now);
}

void TWireWorker::OnEvent(uint32_t index, uint32_t events, int64_t now)
{
    TClient& client = FClients[index];
    // The connection may have ended earlier in the same batch of ready events.
    if (client.Fd < 0)
        return;
    if (client.Stage == EStage::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the non-blocking connect.
        if (::getsockopt(client.Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0
            || (events & (EPOLLERR | EPOLLHUP)) != 0) {
            End(index, EEnd::ConnectFailed, now);
            return;
        }
        // With no readiness bits the connect is still pending.
        if ((events & EPOLLOUT) == 0 && (events & EPOLLIN) == 0)
            return;
        SetStage(client, EStage::Greeting, now);
        // Writability is no longer watched, since level-triggered EPOLLOUT would otherwise wake
        // the loop on every pass.
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = index;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, client.Fd, &event);
        // The greeting may already have arrived with the connect; if not, wait for input.
        if ((events & EPOLLIN) == 0)
            return;
    }
    OnInput(client, now);
}

void TWireWorker::OnInput(TClient& client, int64_t now)
{
    // The index is recovered from the address in FClients, which stays fixed since the vector is
    // not resized after construction.
    const uint32_t index = static_cast<uint32_t>(&client - FClients.data());
    // Reads until the socket would block, as each readiness report must be drained.
    for (;;) {
        // A full buffer means no complete answer fits in INPUT_ROOM bytes.
        if (client.InLen >= INPUT_ROOM) {
            End(index, EEnd::Protocol, now);
            return;
        }
        const ssize_t n = ::recv(client.Fd, client.In + client.InLen, INPUT_ROOM - client.InLen, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The server closed or reset the connection: a drop line may have come with it.
            TakeAnswers(client, now);
            if (client.Fd < 0)
                return;
            // A close before the greeting counts as a failed connect, so it is retried rather than
            // treated as a lost session.
            const bool early = client.Stage == EStage::Connecting || client.Stage == EStage::Greeting;
            End(index, early ? EEnd::ConnectFailed : EEnd::Lost, now);
            return;
        }
        client.InLen = static_cast<uint8_t>(client.InLen + n);
        // Stops once the connection ended in TakeAnswers.
        if (!TakeAnswers(client, now))
            return;
    }
}

bool TWireWorker::TakeAnswers(TClient& client, int64_t now)
{
    const uint32_t index = static_cast<uint32_t>(&client - FClients.data());
    // Removes count bytes from the front of the buffer and shifts the rest down.
    auto consume = [&](size_t count) {
        std::memmove(client.In, client.In + count, client.InLen - count);
        client.InLen = static_cast<uint8_t>(client.InLen - count);
    };
    auto has = [&](const std::string& text) {
        return client.InLen >= text.size() && std::memcmp(client.In, text.data(), text.size()) == 0;
    };
    // Handles several answers that came together; stops when the buffer is empty or the connection
    // ended.
    while (client.InLen > 0 && client.Fd >= 0) {
        if (client.Stage == EStage::Greeting) {
            // The refusal is tested as soon as as many bytes as the greeting have arrived.
            if (client.InLen < FGreeting.size())
                return true;
            const bool refused = has(FRefusal);
            if (!refused && !has(FGreeting)) {
                End(index, EEnd::Protocol, now);
                return false;
            }
            // Counted for refusals too, since the server's answer itself was slow.
            if (now - client.ConnectBegun > SLOW_GREETING_MS)
                FCount.SlowGreetings.fetch_add(1, std::memory_order_relaxed);
            if (refused) {
                End(index, EEnd::Refused, now);
                return false;
            }
            // Any bytes after the greeting stay in the buffer for the next stage.
            consume(FGreeting.size());
            client.GreetedAt = now;
            if (client.Idle) {
                FCount.IdleOpen.fetch_add(1, std::memory_order_relaxed);
                FCount.IdleGreeted.fetch_add(1, std::memory_order_relaxed);
                SetStage(client, EStage::IdleHold, now);
                // The idle line is sent after IdleHold is set, so a failed send ends the
                // connection as an idle close.
                if (!FIdleLine.empty() && !Send(client, FIdleLine)) {
                    End(index, EEnd::IdleClosed, now);
                    return false;
                }
                continue;
            }
            SetStage(client, EStage::User, now);
            if (!SendStep(client, now))
                return false;
            continue;
        }
        if (client.Stage == EStage::IdleHold) {
            // What answers the idle line (or tells it to go) is dropped: only the close counts.
            consume(client.InLen);
            return true;
        }
        // Each answer starts with an 8-byte code.
        if (client.InLen < 8)
            return true;
        // A drop line can come in any login or beating stage, so it is checked before the expected
        // code.
        if (std::memcmp(client.In, FDropText.data(), FDropText.size()) == 0) {
            End(index, EEnd::Dropped, now);
            return false;
        }
        uint32_t code = 0;
        size_t size = 8;
        switch (client.Stage) {
        case EStage::User: code = cmdLoginUser; break;
        case EStage::Version: code = cmdLoginAppVersion; break;
        case EStage::AppID: code = cmdLoginAppID; break;
        // The ping answer is the code plus one byte, which must be zero; the cycle answer is the
        // code, a length byte of 4 and four value bytes.
        case EStage::Ping: code = cmdPing, size = 9; break;
        case EStage::Cycle: code = cmdGetLifepingCycle, size = 13; break;
        case EStage::FirstBeat:
        case EStage::Beating: code = cmdLifeping; break;
        default:
            // Nothing is expected in this stage (an idle connection, say).
            End(index, EEnd::Protocol, now);
            return false;
        }
        // The answer must carry the code of the request sent in this stage.
        if (std::memcmp(client.In, zel::CmdToHex(code).data(), 8) != 0) {
            End(index, EEnd::Protocol, now);
            return false;
        }
        if (client.InLen < size)
            return true;
        switch (client.Stage) {
        case EStage::Ping:
            if (client.In[8] != 0) {
                End(index, EEnd::Protocol, now);
                return false;
            }
            break;
        case EStage::Cycle: {
            if (client.In[8] != 4) {
                End(index, EEnd::Protocol, now);
                return false;
            }
            uint32_t cycle = 0;
            // Least significant byte first: bytes 0x88 0x13 0 0 give 5000 ms.
            for (int i = 3; i >= 0; --i)
                cycle = (cycle << 8) | static_cast<uint8_t>(client.In[9 + i]);
            // The schedule uses at least 1000 ms, but the raw value is reported.
            FCycleMs = std::max<uint32_t>(cycle, 1000);
            FCount.CycleMs.store(cycle, std::memory_order_relaxed);
            break;
        }
        case EStage::FirstBeat: {
            // The answer to the first heartbeat completes the login.
            consume(size);
            client.LoggedIn = true;
            FCount.Logins.fetch_add(1, std::memory_order_relaxed);
            FCount.LoggedIn.fetch_add(1, std::memory_order_relaxed);
            {
                std::lock_guard lock(FSampleLock);
                // Login time runs from SessionBegun, so connect retries and the whole login chain
                // are included.
                FLoginMs.push_back(static_cast<uint32_t>(now - client.SessionBegun));
            }
            SetStage(client, EStage::Beating, now);
            Schedule(now + FCycleMs, index, EEvent::Beat);
            if (!client.Steady && FOptions.SessionMaxMs > 0)
                Schedule(now + RandomIn(FOptions.SessionMinMs, FOptions.SessionMaxMs), index, EEvent::EndSession);
            continue;
        }
        // An answer with no beat outstanding is counted as a protocol error, but the connection is
        // kept.
        case EStage::Beating:
            consume(size);
            if (client.BeatsOutstanding > 0) {
                --client.BeatsOutstanding;
                FCount.BeatsAnswered.fetch_add(1, std::memory_order_relaxed);
            } else {
                FCount.ProtocolErrors.fetch_add(1, std::memory_order_relaxed);
            }
            continue;
        default: break;
        }
        // The remaining stages (User, Version, AppID, Ping, Cycle) consume the answer, advance one
        // stage and send that stage's request.
        consume(size);
        SetStage(client, static_cast<EStage>(static_cast<uint8_t>(client.Stage) + 1), now);
        if (!SendStep(client, now))
            return false;
    }
    return client.Fd >= 0;
}

bool TWireWorker::Send(TClient& client, const std::string& bytes)
{
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send counts as failure.
    const ssize_t n = ::send(client.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

bool TWireWorker::SendStep(TClient& client, int64_t now)
{
    bool sent = false;
    switch (client.Stage) {
    case EStage::User: {
        char user[64];
        // The user name is the prefix plus the client number padded to five digits: prefix "u",
        // number 42 gives "u00042".
        std::snprintf(user, sizeof user, "%s%05d", FOptions.UserPrefix.c_str(), client.Number);
        sent = Send(client, LoginRequest(cmdLoginUser, user));
        break;
    }
    case EStage::Version: sent = Send(client, FVersionRequest); break;
    case EStage::AppID: sent = Send(client, FAppIDRequest); break;
    case EStage::Ping: sent = Send(client, FPingRequest); break;
    case EStage::Cycle: sent = Send(client, FCycleRequest); break;
    case EStage::FirstBeat: sent = Send(client, FBeatRequest); break;
    // Stages without a request leave sent false, which ends the connection as lost.
    default: break;
    }
    if (!sent)
        End(static_cast<uint32_t>(&client - FClients.data()), EEnd::Lost, now);
    return sent;
}

void TWireWorker::End(uint32_t index, EEnd why, int64_t now)
{
    TClient& client = FClients[index];
    // The kernel drops a closed descriptor from the epoll set, so it is not removed there first.
    if (client.Fd >= 0) {
        ::close(client.Fd);
        client.Fd = -1;
    }
    const bool wasIdleOpen = client.Stage == EStage::IdleHold;
    // However the server ends a greeted idle connection, it counts as closed by the server.
    if (wasIdleOpen && why != EEnd::Stopping)
        why = EEnd::IdleClosed;
    client.Stage = EStage::Off;
    client.InLen = 0;
    client.BeatsOutstanding = 0;
    // Invalidates every event queued for this connection: beats, session end and pending connects.
    ++client.Gen;
    if (client.LoggedIn) {
        client.LoggedIn = false;
        FCount.LoggedIn.fetch_sub(1, std::memory_order_relaxed);
    }
    if (wasIdleOpen)
        FCount.IdleOpen.fetch_sub(1, std::memory_order_relaxed);

    auto count = [](std::atomic<int64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); };
    // Connects that never reached a session are tried again after a second; a session that
    // the server ended comes back only when the plan says so.
    bool retry = false;
    bool newSession = false;
    switch (why) {
    case EEnd::ConnectFailed:
        // Connect-phase failures of idle clients are not counted, but they are retried.
        if (!client.Idle)
            count(FCount.ConnectFailures);
        retry = true;
        break;
    case EEnd::NoGreeting:
        if (!client.Idle)
            count(FCount.NoGreeting);
        retry = true;
        break;
    case EEnd::Refused:
        if (!client.Idle)
            count(FCount.Refused);
        retry = true;
        break;
    case EEnd::IdleClosed:
        count(FCount.IdleClosed);
        {
            std::lock_guard lock(FSampleLock);
            FIdleLifeMs.push_back(static_cast<uint32_t>(now - client.GreetedAt));
        }
        retry = true;
        break;
    case EEnd::Dropped:
        count(FCount.Dropped);
        // After a server-side end, a new session follows only when ComeBack is set; otherwise the
        // client stays off.
        newSession = FOptions.ComeBack;
        break;
    case EEnd::Lost:
        count(FCount.Lost);
        newSession = FOptions.ComeBack;
        break;
    case EEnd::Stalled:
        count(FCount.Stalled);
        newSession = FOptions.ComeBack;
        break;
    case EEnd::Protocol:
        count(FCount.ProtocolErrors);
        newSession = FOptions.ComeBack;
        break;
    case EEnd::SessionOver:
        count(FCount.SessionsEnded);
        // A planned session end always leads to a new session after a random pause.
        newSession = true;
        break;
    case EEnd::Stopping: break;
    }
    if (retry) {
        // Idle connections come back after IdleRetryMs; connect-phase failures after RETRY_MS.
        Schedule(now + (why == EEnd::IdleClosed ? FOptions.IdleRetryMs : RETRY_MS), index, EEvent::Connect);
    } else if (newSession) {
        client.SessionBegun = 0;
        Schedule(now + RandomIn(FOptions.PauseMinMs, FOptions.PauseMaxMs), index, EEvent::Connect);
    }
}

// Adds this worker's numbers into stats, so several workers can be summed into one result while
// they run.
void TWireWorker::AddStats(TWireLoadStats& stats) const
{
    auto get = [](const std::atomic<int64_t>& counter) { return counter.load(std::memory_order_relaxed); };
    stats.Connects += get(FCount.Connects);
    stats.ConnectFailures += get(FCount.ConnectFailures);
    stats.NoGreeting += get(FCount.NoGreeting);
    stats.SlowGreetings += get(FCount.SlowGreetings);
    stats.Refused += get(FCount.Refused);
    stats.Logins += get(FCount.Logins);
    stats.LoggedIn += get(FCount.LoggedIn);
    stats.BeatsSent += get(FCount.BeatsSent);
    stats.BeatsAnswered += get(FCount.BeatsAnswered);
    stats.BeatsLate += get(FCount.BeatsLate);
    stats.Dropped += get(FCount.Dropped);
    stats.Lost += get(FCount.Lost);
    stats.Stalled += get(FCount.Stalled);
    stats.ProtocolErrors += get(FCount.ProtocolErrors);
    stats.SessionsEnded += get(FCount.SessionsEnded);
    stats.IdleOpen += get(FCount.IdleOpen);
    stats.IdleGreeted += get(FCount.IdleGreeted);
    stats.IdleClosed += get(FCount.IdleClosed);
    // The cycle is the largest any worker saw, not a sum.
    stats.ServerCycleMs = std::max(stats.ServerCycleMs, FCount.CycleMs.load(std::memory_order_relaxed));
    // Samples are appended, not merged or sorted; SpreadText sorts them.
    std::lock_guard lock(FSampleLock);
    stats.LoginMs.insert(stats.LoginMs.end(), FLoginMs.begin(), FLoginMs.end());
    stats.IdleLifeMs.insert(stats.IdleLifeMs.end(), FIdleLifeMs.begin(), FIdleLifeMs.end());
}

TWireLoad::TWireLoad(const TWireLoadOptions& options) : FOptions(options) {}

TWireLoad::~TWireLoad()
{
    Stop();
}

// On a failed worker start, the workers already running remain and are stopped by Stop or the
// destructor.
bool TWireLoad::Start(std::string& error)
{
    const int threads = std::max(1, FOptions.Threads);
    for (int t = 0; t < threads; ++t) {
        // Clients are dealt out in blocks, so each thread's numbers are contiguous.
        const int first = FOptions.Clients * t / threads;
        const int regular = FOptions.Clients * (t + 1) / threads - first;
        const int firstIdle = FOptions.Idle * t / threads;
        const int idle = FOptions.Idle * (t + 1) / threads - firstIdle;
        FWorkers.push_back(std::make_unique<TWireWorker>(FOptions, first, regular, firstIdle, idle,
                                                         FOptions.Seed * 7919u + static_cast<uint32_t>(t)));
        if (!FWorkers.back()->Start(error))
            return false;
    }
    return true;
}

void TWireLoad::SetIdle(bool on)
{
    for (auto& worker : FWorkers)
        worker->SetIdle(on);
}

void TWireLoad::Stop()
{
    for (auto& worker : FWorkers)
        worker->Stop();
}

// May be called while workers run; the counters give a snapshot that is not atomic as a whole.
TWireLoadStats TWireLoad::Stats() const
{
    TWireLoadStats stats;
    for (const auto& worker : FWorkers)
        worker->AddStats(stats);
    return stats;
}

// Takes the values by copy, since they are sorted here.
std::string SpreadText(std::vector<uint32_t> values)
{
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    // Index (size-1)*percent/100, rounded down: with 10 values, 50% is the fifth, 90% and 99% both
    // the ninth.
    auto at = [&](size_t percent) { return std::to_string(values[(values.size() - 1) * percent / 100]); };
    return "median " + at(50) + ", 90% " + at(90) + ", 99% " + at(99) + ", max " + std::to_string(values.back());
}

}  // namespace zelbench
