// A minimal reference server, the yardstick of the wire benchmark: one thread and epoll,
// speaking the part of the command channel that clients use (greeting, the three login
// texts, ping, the queries, heartbeat, the echo of unknown lines), with the watchdog's drop
// after three missed checks at 1.3 cycles, and the client list: one line
// "%.16s:%.5d  %s@%s" CR LF per peer (host name looked up once per peer), the whole text
// built after every login and every removal and counted the way kora_server_host counts it.
// It reports like kora_server_host --summary, so one benchmark reads both:
//
//   kora_ref_server [--bind IP] [--port N] [--cycle MS] [--appid TEXT] [--appversion TEXT]
//                   [--no-list]
//
// Output lines:  STATE 0 | LOG kind text | LIST lines users | COUNT n | BYE 0
// Standard input takes "count" and "quit" (end of input also quits). With --no-list the
// text is not built and LIST carries the counts the server keeps.
#include "netlib/KORA_CCON_Wire.h"
#include "platform/NetInfo.h"
#include "platform/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_LINE = 16384;
constexpr size_t MAX_PENDING_OUTPUT = 65536;
constexpr int64_t PROTOCOL_VERSION = 100000002;

int64_t NowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Emit(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One connection. FByFd owns it at index Fd, and Prev/Next link it into the FFirst/FLast list,
// which keeps the order of connection for the client list and for the watchdog pass.
struct TPeer {
    int Fd = -1;
    int Port = 0;
    std::string IP;
    std::string Host;
    std::string User;
    std::string AppVersion;
    std::string AppID;
    std::string Line;  // its client-list line, kept until its user changes
    // In holds received bytes not yet taken as a line or login block. Out holds answer bytes the
    // socket has not yet accepted; while Out is non-empty, every later message queues behind it.
    std::string In;
    std::string Out;
    std::string PendingLine;  // a login line whose block has not arrived yet
    // Non-zero while the peer owes the length-prefixed block of a login command; Serve then parses
    // a block instead of a line.
    uint32_t PendingCode = 0;
    // Counts watchdog checks that found the last lifeping older than the interval; only a lifeping
    // resets it, and at three the peer is dropped.
    int Missed = 0;
    int64_t LastProof = 0;
    TPeer* Prev = nullptr;
    TPeer* Next = nullptr;
};

struct TSettings {
    std::string Bind = "127.0.0.1";
    int Port = 32095;
    // The lifeping cycle given to clients; times 1.3 it is the watchdog interval, e.g. 300000 ms
    // gives 390000 ms.
    uint32_t CycleMs = 300000;
    std::string AppID;
    std::string AppVersion;
    bool List = true;
};

// Single-threaded: every handler runs from Run's epoll loop, so peer state and the counters need
// no locking.
class TRefServer {
public:
    explicit TRefServer(const TSettings& settings) : FSettings(settings) {}
    int Run();

private:
    bool Listen();
    void Accept();
    void OnPeer(TPeer& peer, uint32_t events);
    void Serve(TPeer& peer);
    void Dispatch(TPeer& peer, const std::string& line);
    void Login(TPeer& peer, uint32_t code, const std::string& text);
    void Send(TPeer& peer, const char* data, size_t size);
    void Send(TPeer& peer, const std::string& bytes) { Send(peer, bytes.data(), bytes.size()); }
    void Close(TPeer& peer, bool report);
    void Drop(TPeer& peer);
    void Check();
    void ArmWatchdog(bool on);
    void ReportList();
    bool ReadCommands();

    TSettings FSettings;
    int FListen = -1;
    int FEpoll = -1;
    int FTimer = -1;
    // Indexed by descriptor, with a null slot where no peer owns that descriptor; Run and Serve
    // test the slot to learn whether a peer still exists after a call that may close it.
    std::vector<std::unique_ptr<TPeer>> FByFd;
    TPeer* FFirst = nullptr;
    TPeer* FLast = nullptr;
    // FCount counts connected peers and FUsers those with a non-empty user name; Accept, Login and
    // Close keep both.
    int FCount = 0;
    int FUsers = 0;
    // False while the listener is out of epoll after accept ran out of resources; FResumeAccept is
    // when it goes back in.
    bool FListening = false;
    int64_t FResumeAccept = 0;
    std::string FText;
    std::string FCommands;
    bool FQuit = false;
};

// Sets up a non-blocking IPv4 listener; Bind must be a dotted IPv4 address or this fails.
// SO_REUSEADDR lets a new run bind the port while old connections linger.
bool TRefServer::Listen()
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        return false;
    const int on = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(FSettings.Port));
    if (::inet_pton(AF_INET, FSettings.Bind.c_str(), &address.sin_addr) != 1)
        return false;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    return ::listen(FListen, SOMAXCONN) == 0;
}

int TRefServer::Run()
{
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Any setup failure prints STATE -4 and exits with 1, before STATE 0 is ever printed.
    if (FEpoll < 0 || FTimer < 0 || !Listen()) {
        Emit(std::string("STATE -4 ") + std::strerror(errno));
        return 1;
    }
    // The listener, the timer and standard input are watched for input, and the loop tells them
    // apart from peer sockets by descriptor value.
    for (int fd : {FListen, FTimer, static_cast<int>(STDIN_FILENO)}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event);
    }
    FListening = true;
    Emit("STATE 0");

    std::vector<epoll_event> ready(256);
    while (!FQuit) {
        int timeout = -1;
        // While accepting is paused, the wait lasts at most until FResumeAccept, so the listener
        // returns after about 100 ms even if no other event comes.
        if (!FListening)
            timeout = static_cast<int>(std::max<int64_t>(0, FResumeAccept - NowMs()));
        const int n = ::epoll_wait(FEpoll, ready.data(), static_cast<int>(ready.size()), timeout);
        if (!FListening && NowMs() >= FResumeAccept) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = FListen;
            ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListen, &event);
            FListening = true;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = ready[static_cast<size_t>(i)].data.fd;
            if (fd == FListen)
                Accept();
            else if (fd == FTimer)
                Check();
            else if (fd == STDIN_FILENO)
                FQuit = !ReadCommands() || FQuit;
            else if (static_cast<size_t>(fd) < FByFd.size() && FByFd[static_cast<size_t>(fd)])
                OnPeer(*FByFd[static_cast<size_t>(fd)], ready[static_cast<size_t>(i)].events);
        }
    }
    // report is false here, so shutdown prints disconnect lines but no LIST lines.
    while (FFirst)
        Close(*FFirst, false);
    Emit("BYE 0");
    return 0;
}

// Reads once per wakeup and keeps any unfinished line in FCommands. Lines other than count and
// quit are ignored. Returns false on quit, end of input or a read error other than EINTR; lines
// after a quit in the same read are left unparsed.
bool TRefServer::ReadCommands()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0)
        return n < 0 && errno == EINTR;
    FCommands.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = FCommands.find('\n')) != std::string::npos;) {
        const std::string command = FCommands.substr(0, eol);
        FCommands.erase(0, eol + 1);
        if (command == "count")
            Emit("COUNT " + std::to_string(FCount));
        else if (command == "quit")
            return false;
    }
    return true;
}

void TRefServer::Accept()
{
    // Accepts until the backlog is empty. On descriptor or memory exhaustion it takes the listener
    // out of epoll for 100 ms, so a level-triggered listener does not wake the loop in a tight
    // spin.
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop accepting for a moment instead of spinning.
                ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, FListen, nullptr);
                FListening = false;
                FResumeAccept = NowMs() + 100;
            }
            return;
        }
        auto peer = std::make_unique<TPeer>();
        peer->Fd = fd;
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
        peer->IP = ip;
        peer->Port = ntohs(address.sin_port);
        // The host name is looked up only here, once per connection, and every later list line
        // reuses it.
        peer->Host = zel::ReverseLookup(peer->IP);
        peer->LastProof = NowMs();
        const std::string where = peer->IP + ":" + std::to_string(peer->Port);
        Emit("LOG 1 Connection request from peer " + where);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        // If registration fails, the socket is closed and the peer is freed before it enters the
        // list or the count.
        if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        if (FByFd.size() <= static_cast<size_t>(fd))
            FByFd.resize(static_cast<size_t>(fd) + 1024);
        TPeer& added = *peer;
        FByFd[static_cast<size_t>(fd)] = std::move(peer);
        added.Prev = FLast;
        (FLast ? FLast->Next : FFirst) = &added;
        FLast = &added;
        ++FCount;
        Send(added, std::string(zel::GREETING_TEXT) + "\r\n" + zel::CmdLine(cmdAccepted));
        Emit("LOG 0 Peer " + where + " connected");
        // The first check comes one interval after the latest connection.
        ArmWatchdog(true);
    }
}

// With on, sets a periodic timer of 1.3 × CycleMs; with off, the zero spec disarms it. Each call
// restarts the period, e.g. CycleMs 10000 gives 13 s and 0 ns.
void TRefServer::ArmWatchdog(bool on)
{
    const uint32_t interval = static_cast<uint32_t>(static_cast<uint64_t>(FSettings.CycleMs) * 13 / 10);
    itimerspec spec{};
    if (on) {
        spec.it_value.tv_sec = interval / 1000;
        spec.it_value.tv_nsec = static_cast<long>(interval % 1000) * 1000000;
        spec.it_interval = spec.it_value;
    }
    ::timerfd_settime(FTimer, 0, &spec, nullptr);
}

void TRefServer::OnPeer(TPeer& peer, uint32_t events)
{
    // Flushes queued output once the socket is writable; when Out drains, the peer goes back to
    // input only, so level-triggered EPOLLOUT stops waking the loop.
    if (events & EPOLLOUT) {
        const ssize_t n = ::send(peer.Fd, peer.Out.data(), peer.Out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Close(peer, true);
            return;
        }
        // On EAGAIN or EINTR, n is -1 and nothing is erased.
        peer.Out.erase(0, n > 0 ? static_cast<size_t>(n) : 0);
        if (peer.Out.empty()) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = peer.Fd;
            ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, peer.Fd, &event);
        }
    }
    // Hang-up and error go to Serve, whose recv then sees the end or the error and closes the
    // peer.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        Serve(peer);
}

void TRefServer::Serve(TPeer& peer)
{
    char buffer[4096];
    // Reads until the socket would block or a read comes back short; a received 0 means the peer
    // closed. Level-triggered epoll reports any leftover bytes on the next wait.
    for (;;) {
        const ssize_t n = ::recv(peer.Fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            Close(peer, true);
            return;
        }
        peer.In.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer)
            break;
    }
    // The descriptor is copied because Dispatch or Login may destroy the peer, so the loop tests
    // the slot instead of the reference.
    const int fd = peer.Fd;
    // Each pass takes a login block or one line; the peer may be gone after any of them.
    while (FByFd[static_cast<size_t>(fd)].get() == &peer && !peer.In.empty()) {
        if (peer.PendingCode != 0) {
            // A login block is one length byte N and then N bytes; e.g. In = "\x04bob\0" yields
            // "bob" and removes 5 bytes. An incomplete block waits for more input.
            const size_t size = static_cast<uint8_t>(peer.In[0]);
            if (peer.In.size() < 1 + size)
                return;
            // The text is the block less its last byte, the NUL the client sends.
            const std::string text = size > 0 ? peer.In.substr(1, size - 1) : std::string();
            peer.In.erase(0, 1 + size);
            const uint32_t code = peer.PendingCode;
            peer.PendingCode = 0;
            // The login command line is echoed only once its block is complete, and then the value
            // is applied; Login may drop the peer.
            Send(peer, peer.PendingLine);
            Login(peer, code, text);
            continue;
        }
        const size_t eol = peer.In.find('\n');
        if (eol == std::string::npos) {
            // A partial line longer than MAX_LINE closes the peer; a shorter one waits for more
            // input.
            if (peer.In.size() > MAX_LINE)
                Close(peer, true);
            return;
        }
        std::string line = peer.In.substr(0, eol);
        peer.In.erase(0, eol + 1);
        // Both CR LF and bare LF endings are accepted.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Dispatch(peer, line);
    }
}

// Matches the line's start, ignoring case, against the hex text of each known code, and needs the
// line to end there or go on with a space. The answer is the echoed line, then a one-byte length
// and its payload; an unknown line gets its echo and a zero length byte.
void TRefServer::Dispatch(TPeer& peer, const std::string& line)
{
    static const uint32_t codes[] = {cmdGetProtocolVersion, cmdProbe,      cmdProbeCached,
                                     cmdGetLifepingCycle,   cmdPing,       cmdLoginUser,
                                     cmdLoginAppVersion,    cmdLoginAppID, cmdLifeping};
    // The hex texts are built once, on the first call.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (uint32_t code : codes)
            t.push_back(zel::CmdToHex(code));
        return t;
    }();
    uint32_t code = 0;
    bool known = false;
    for (size_t i = 0; i < texts.size() && !known; ++i) {
        const std::string& text = texts[i];
        if (line.size() >= text.size() && ::strncasecmp(line.c_str(), text.c_str(), text.size()) == 0
            && (line.size() == text.size() || line[text.size()] == ' ')) {
            code = codes[i];
            known = true;
        }
    }
    std::string answer = line;
    auto block = [&](const void* data, size_t size) {
        answer += static_cast<char>(size);
        answer.append(static_cast<const char*>(data), size);
    };
    if (!known) {
        block(nullptr, 0);
        Send(peer, answer);
        return;
    }
    switch (code) {
    case cmdGetProtocolVersion: {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(PROTOCOL_VERSION) >> (8 * i));
        block(bytes, 8);
        break;
    }
    case cmdProbe:
    case cmdProbeCached: block(zel::CmdToHex(cmdAccepted).data(), 8); break;
    case cmdGetLifepingCycle: {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<uint8_t>(FSettings.CycleMs >> (8 * i));
        block(bytes, 4);
        break;
    }
    case cmdPing: block(nullptr, 0); break;
    case cmdLoginUser:
    case cmdLoginAppVersion:
    case cmdLoginAppID:
        // The echo follows the block.
        peer.PendingCode = code;
        peer.PendingLine = line;
        // Nothing is sent yet; Serve echoes PendingLine when the block arrives.
        return;
    case cmdLifeping:
        // A lifeping is answered with its echo alone, with no length byte.
        peer.Missed = 0;
        peer.LastProof = NowMs();
        break;
    }
    Send(peer, answer);
}

// Values are cut to 255 bytes. FUsers follows the user name's emptiness: "" to "bob" adds 1, "bob"
// to "ann" adds 0, "bob" to "" subtracts 1. A configured AppVersion or AppID that does not match
// drops the peer.
void TRefServer::Login(TPeer& peer, uint32_t code, const std::string& text)
{
    const std::string stored = text.substr(0, 255);
    switch (code) {
    case cmdLoginUser:
        FUsers += (peer.User.empty() ? 0 : -1) + (stored.empty() ? 0 : 1);
        peer.User = stored;
        // Clearing the cached line makes ReportList format it again with the new user.
        peer.Line.clear();
        ReportList();
        break;
    case cmdLoginAppVersion:
        peer.AppVersion = stored;
        if (!FSettings.AppVersion.empty() && FSettings.AppVersion != stored) {
            Emit("LOG 0 Client version >" + stored + "< is not supported by this server!");
            Drop(peer);
        }
        break;
    case cmdLoginAppID:
        peer.AppID = stored;
        if (!FSettings.AppID.empty() && FSettings.AppID != stored) {
            Emit("LOG 0 Client application " + stored + " is not supported by this server!");
            Drop(peer);
        }
        break;
    }
}

// With nothing queued, sends at once and queues only what remains, then asks for EPOLLOUT. With
// output already queued, it appends to keep the order, or discards the whole message if the cap
// would be passed.
void TRefServer::Send(TPeer& peer, const char* data, size_t size)
{
    if (peer.Out.empty()) {
        const ssize_t n = ::send(peer.Fd, data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size))
            return;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;  // the read side sees the failure and closes
        const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        peer.Out.assign(data + sent, size - sent);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT;
        event.data.fd = peer.Fd;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, peer.Fd, &event);
        return;
    }
    // A peer that does not read its answers gets no unbounded room here.
    if (peer.Out.size() + size > MAX_PENDING_OUTPUT)
        return;
    peer.Out.append(data, size);
}

void TRefServer::Drop(TPeer& peer)
{
    // Whatever part of this line Send cannot write at once is lost when Close frees the peer.
    Send(peer, zel::CmdLine(cmdDropped));
    Close(peer, true);
}

// Unlinks and frees the peer, so no caller may touch it afterwards; the watchdog stops with the
// last peer. Check and Run pass report false and so print at most one LIST line for a batch of
// closes.
void TRefServer::Close(TPeer& peer, bool report)
{
    const int fd = peer.Fd;
    Emit("LOG 0 Peer " + peer.IP + ":" + std::to_string(peer.Port) + " disconnected");
    ::close(fd);
    (peer.Prev ? peer.Prev->Next : FFirst) = peer.Next;
    (peer.Next ? peer.Next->Prev : FLast) = peer.Prev;
    --FCount;
    if (!peer.User.empty())
        --FUsers;
    FByFd[static_cast<size_t>(fd)].reset();
    if (FCount == 0)
        ArmWatchdog(false);
    if (report)
        ReportList();
}

// Consumes the expiry count; a failed read does nothing. Each check adds a miss to every peer
// whose last proof is older than the interval. A peer that never sends a lifeping is dropped at
// the third check that finds it late.
void TRefServer::Check()
{
    uint64_t expiries = 0;
    if (::read(FTimer, &expiries, sizeof expiries) != sizeof expiries)
        return;
    const int64_t interval = static_cast<int64_t>(FSettings.CycleMs) * 13 / 10;
    const int64_t now = NowMs();
    bool dropped = false;
    for (TPeer* peer = FFirst; peer;) {
        // Next is saved first because Close frees the current peer.
        TPeer* next = peer->Next;
        if (std::llabs(now - peer->LastProof) > interval)
            ++peer->Missed;
        if (peer->Missed >= 3) {
            Emit("LOG 0 Disconnecting non reacting peer " + peer->IP + ":" + std::to_string(peer->Port));
            Send(*peer, zel::CmdLine(cmdDropped));
            Close(*peer, false);
            dropped = true;
        }
        peer = next;
    }
    if (dropped)
        ReportList();
}

void TRefServer::ReportList()
{
    if (!FSettings.List) {
        Emit("LIST " + std::to_string(FCount) + " " + std::to_string(FUsers));
        return;
    }
    FText.clear();
    for (TPeer* peer = FFirst; peer; peer = peer->Next) {
        if (peer->Line.empty()) {
            char line[600];
            const int n = std::snprintf(line, sizeof line, "%.16s:%.5d  %s@%s\r\n", peer->IP.c_str(), peer->Port,
                                        peer->User.c_str(), peer->Host.c_str());
            // snprintf returns the length it wanted, so the clamp keeps what was really written:
            // at most 599 characters, and none if n is negative.
            peer->Line.assign(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
        }
        FText += peer->Line;
    }
    // Counted as the host counts it: lines, and lines whose "@" follows the two blanks at once.
    int lines = 0;
    int withoutUser = 0;
    for (size_t i = 0; i < FText.size(); ++i) {
        lines += FText[i] == '\n';
        withoutUser += FText[i] == '@' && i >= 2 && FText[i - 1] == ' ' && FText[i - 2] == ' ';
    }
    Emit("LIST " + std::to_string(lines) + " " + std::to_string(lines - withoutUser));
}

}  // namespace

// Each option that takes a value needs the next argument; an unknown argument, or one missing its
// value, exits with 2. A --cycle below 10000 is raised to 10000.
int main(int argc, char** argv)
{
    TSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--bind" && hasValue)
            settings.Bind = argv[++i];
        else if (arg == "--port" && hasValue)
            settings.Port = std::atoi(argv[++i]);
        else if (arg == "--cycle" && hasValue)
            settings.CycleMs = static_cast<uint32_t>(std::max(10000L, std::atol(argv[++i])));
        else if (arg == "--appid" && hasValue)
            settings.AppID = argv[++i];
        else if (arg == "--appversion" && hasValue)
            settings.AppVersion = argv[++i];
        else if (arg == "--no-list")
            settings.List = false;
        else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    // Raised before Run, so the descriptor limit applies to every accepted socket.
    zel::RaiseDescriptorLimit();
    return TRefServer(settings).Run();
}
