/*
 * A threaded TCP server that answers command lines by a script. The constructor binds the socket
 * and starts Run. Run accepts connections with 20 ms polls that check FStop, closes refused ones
 * at once, and starts Serve for each session kept in FSessions, a list so session references stay
 * valid as it grows. Serve sends the greeting, splits received bytes into command lines with
 * TakeCommandLine, records them and the raw bytes under FLock, and sends the script's answer. The
 * destructor sets FStop and joins the listener before the sessions; every loop sees the flag
 * within 20 ms.
 */
#include "tests/common/ScriptedServer.h"

#include "tests/common/CommandWire.h"
#include "tests/common/Ipv4Address.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zeltest {

namespace {

// A listening TCP socket on the address; with port 0 the system picks one, and port gets it.
int ListenOn(const std::string& ip, int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin = Ipv4Address(ip, port);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(listener, 4);
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    // With port 0, getsockname returns the port the system chose.
    port = ntohs(sin.sin_port);
    return listener;
}

// A block of the little-endian bytes of the value.
std::string Block(uint64_t value, int size)
{
    // The first byte is the size, then the value's bytes, lowest first, e.g. Block(300000, 4)
    // gives 0x04, 0xE0, 0x93, 0x04, 0x00.
    std::string block(1, static_cast<char>(size));
    for (int i = 0; i < size; ++i)
        block += static_cast<char>((value >> (8 * i)) & 0xFF);
    return block;
}

void SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        // On an error or a closed peer, the rest is dropped silently.
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Sends an answer, with its pauses.
void SendAnswer(int fd, std::string answer)
{
    // Each marker splits the answer, e.g. "A" SCRIPT_PAUSE "B" sends "A", sleeps 100 ms, then
    // sends "B". An empty answer sends nothing.
    for (size_t pause; (pause = answer.find(SCRIPT_PAUSE)) != std::string::npos;) {
        SendAll(fd, answer.data(), pause);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer.erase(0, pause + SCRIPT_PAUSE.size());
    }
    SendAll(fd, answer.data(), answer.size());
}

}  // namespace

// The default script ignores count and answers with a cycle of 300000.
TScriptedServer::TScriptedServer()
    : TScriptedServer(AcceptedGreeting(), [](const std::string& line, int) { return Answer(line, 300000); })
{
}

TScriptedServer::TScriptedServer(TScript script) : TScriptedServer(std::string(), std::move(script)) {}

TScriptedServer::TScriptedServer(std::string greeting, TScript script, const std::string& ip, int port)
    : FGreeting(std::move(greeting)), FScript(std::move(script)), FPort(port)
{
    // FPort is passed by reference and gets the chosen port, and FListen is set, before the thread
    // that uses them starts.
    FListen.Reset(ListenOn(ip, FPort));
    FThread = std::thread([this] { Run(); });
}

TScriptedServer::~TScriptedServer()
{
    FStop.store(true);
    // The listener is joined first, so no session is added while the loop below joins them.
    FThread.join();
    for (TSession& session : FSessions)
        session.Thread.join();
}

std::vector<std::string> TScriptedServer::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

std::string TScriptedServer::Received() const
{
    std::lock_guard lock(FLock);
    return FReceived;
}

void TScriptedServer::CloseClients()
{
    std::lock_guard lock(FLock);
    for (TSession& session : FSessions) {
        if (session.Fd >= 0) {
            // The flag is set under the lock before the shutdown, so Serve's recv of 0 is not
            // counted as a client close. shutdown rather than close leaves the descriptor with
            // Serve, which closes it.
            session.EndedByServer = true;
            ::shutdown(session.Fd, SHUT_RDWR);
        }
    }
}

std::string TScriptedServer::Answer(const std::string& line, uint32_t cycle)
{
    if (NamesCommand(line, "02001102"))
        return cycle == 0 ? std::string() : line + Block(cycle, 4);
    if (NamesCommand(line, "01001002"))
        return line + Block(100000002, 8);
    if (NamesCommand(line, "03000000") || NamesCommand(line, "03001102"))
        return line + "\x08" + "01000000";
    // The login lines and the heartbeat get their echo alone; every other line, known or
    // not, the echo and an empty block.
    for (const char* echoed : {"01000004", "02000004", "03000004", "20000004"}) {
        if (NamesCommand(line, echoed))
            return line;
    }
    // The echo is followed by a single zero byte.
    return line + std::string(1, '\0');
}

void TScriptedServer::Run()
{
    while (!FStop.load()) {
        pollfd p{FListen.Get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the refusal check, so refused connections are included.
        ++FConnections;
        if (FRefuse.load() > 0) {
            --FRefuse;
            ::close(fd);
            continue;
        }
        // The lock is held while the session is added and its thread started, so CloseClients
        // never sees a half-built session.
        std::lock_guard lock(FLock);
        TSession& session = FSessions.emplace_back();
        session.Fd = fd;
        session.Thread = std::thread([this, &session, fd] { Serve(session, fd); });
    }
}

void TScriptedServer::Serve(TSession& session, int fd)
{
    SendAnswer(fd, FGreeting);
    std::string pending;
    char buffer[4096];
    while (!FStop.load()) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // recv returns 0 or fails when the session ends; it counts as closed by the client unless
        // CloseClients marked it.
        if (n <= 0) {
            std::lock_guard lock(FLock);
            if (!session.EndedByServer)
                ++FClosed;
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        {
            std::lock_guard lock(FLock);
            FReceived.append(buffer, static_cast<size_t>(n));
        }
        std::string line;
        while (TakeCommandLine(pending, line)) {
            int count;
            {
                std::lock_guard lock(FLock);
                FLines.push_back(line);
                // The count is taken under the same lock as the push, so numbers are unique across
                // all sessions and start at 1.
                count = static_cast<int>(FLines.size());
            }
            // The answer is sent outside the lock, so its pauses do not block other sessions'
            // recording.
            SendAnswer(fd, FScript(line, count));
        }
    }
    std::lock_guard lock(FLock);
    // Fd is reset under the lock before the close, so CloseClients never shuts down a closed or
    // reused descriptor.
    session.Fd = -1;
    ::close(fd);
}

}  // namespace zeltest
