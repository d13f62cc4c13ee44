// A load generator that speaks the command channel itself: thousands of clients from one
// process, each a small state machine on a non-blocking socket, served by a few epoll
// threads, so that a benchmark measures the server and not the client library.
//
// A regular client connects, reads the greeting, sends its user name, version and
// application id, a ping and the heartbeat-cycle query, then a first heartbeat at once and
// one per cycle after it. It counts as logged in only when that first heartbeat has been
// answered. An idle connection reads the greeting and then says nothing, or one line of the
// flood's kind, and then ignores what comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelbench {

// What each idle connection says after its greeting.
enum class EIdleKind : uint8_t {
    Silent,     // nothing
    EmptyLine,  // one empty line
    LoginCode   // the user name's command line without its text block
};

// "silent", "line" or "login".
const char* IdleKindName(EIdleKind kind);
bool ParseIdleKind(const std::string& text, EIdleKind& kind);

struct TWireLoadOptions {
    std::string ServerIP;
    uint16_t ServerPort = 32095;
    int Clients = 0;  // regular clients
    int Threads = 2;
    // Connects of the first sessions begin spread evenly over this time (0: all at once).
    uint32_t StartSpreadMs = 0;
    // Session plan: 0 keeps a session until Stop; otherwise each session lasts a random time
    // in [SessionMinMs, SessionMaxMs], and the next one begins after a random pause in
    // [PauseMinMs, PauseMaxMs]. The first Steady clients keep one session until Stop anyway.
    uint32_t SessionMinMs = 0;
    uint32_t SessionMaxMs = 0;
    uint32_t PauseMinMs = 1000;
    uint32_t PauseMaxMs = 1000;
    int Steady = 0;
    // Whether a client that the server dropped or lost begins a new session after a pause;
    // without it such a client stays out, and the loss shows in LoggedIn.
    bool ComeBack = false;
    // A connect that has no complete greeting by then is closed and begun again after a
    // second; a login step without its answer by then ends the session as stalled.
    uint32_t GreetingTimeoutMs = 10000;
    uint32_t StepTimeoutMs = 30000;
    // Idle connections held while SetIdle(true) is in force; each reopens IdleRetryMs after
    // the server closed it (0: at once), and a second after a connect that failed.
    int Idle = 0;
    uint32_t IdleRetryMs = 1000;
    EIdleKind IdleKind = EIdleKind::Silent;
    // Local addresses the connections come from, dealt out in turn (empty: the system's
    // choice): the regular clients from ClientSources, the idle ones from IdleSources.
    std::vector<std::string> ClientSources;
    std::vector<std::string> IdleSources;
    std::string UserPrefix = "user";
    std::string AppVersion = "1.0.0.0";
    std::string AppID = "PN";
    uint32_t Seed = 1;
};

struct TWireLoadStats {
    int64_t Connects = 0;         // connects begun by regular clients
    int64_t ConnectFailures = 0;  // refused, reset or closed before the greeting was complete
    int64_t NoGreeting = 0;       // greeting not complete within the greeting time-out
    int64_t SlowGreetings = 0;    // greeting complete, but more than 1 s after the connect began
    int64_t Refused = 0;          // greeted with the refusal line
    int64_t Logins = 0;           // sessions whose first heartbeat was answered
    int64_t LoggedIn = 0;         // regular clients logged in now
    int64_t BeatsSent = 0;
    int64_t BeatsAnswered = 0;
    int64_t BeatsLate = 0;             // a heartbeat still unanswered when the next one was due
    int64_t Dropped = 0;               // the server sent the drop line to a regular client
    int64_t Lost = 0;                  // the server closed a regular client without the drop line
    int64_t Stalled = 0;               // a login step not answered within the step time-out
    int64_t ProtocolErrors = 0;        // an answer that was not what the step expects
    int64_t SessionsEnded = 0;         // sessions that the load itself ended
    int64_t IdleOpen = 0;              // idle connections greeted and held now
    int64_t IdleGreeted = 0;           // idle connections greeted in all
    int64_t IdleClosed = 0;            // idle connections that the server closed
    uint32_t ServerCycleMs = 0;        // the heartbeat cycle the server announced
    std::vector<uint32_t> LoginMs;     // per login: first connect of the session to first heartbeat answer
    std::vector<uint32_t> IdleLifeMs;  // per idle connection the server closed: greeting to close
};

class TWireWorker;

class TWireLoad {
public:
    explicit TWireLoad(const TWireLoadOptions& options);
    ~TWireLoad();
    TWireLoad(const TWireLoad&) = delete;
    TWireLoad& operator=(const TWireLoad&) = delete;

    // Starts the threads; the clients begin to connect at once. False with a reason when a
    // thread or its epoll could not be made.
    bool Start(std::string& error);
    // Opens or closes the idle connections.
    void SetIdle(bool on);
    // Closes every connection and ends the threads.
    void Stop();
    TWireLoadStats Stats() const;

private:
    TWireLoadOptions FOptions;
    std::vector<std::unique_ptr<TWireWorker>> FWorkers;
};

// "median 12, 90% 40, 99% 80, max 120" over values (empty: "none").
std::string SpreadText(std::vector<uint32_t> values);

}  // namespace zelbench
