#include "platform/TcpServer.h"

#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace zel {

namespace {

std::string ErrnoText(int code)
{
    char buffer[256] = {};
    return strerror_r(code, buffer, sizeof buffer);
}

bool MatchesCommand(const std::string& line, const std::string& command)
{
    if (line.size() < command.size() || strncasecmp(line.c_str(), command.c_str(), command.size()) != 0)
        return false;
    return line.size() == command.size() || line[command.size()] == ' ';
}

// Accepting stops for this long when the process has no descriptor left, so the listener
// does not spin.
constexpr uint32_t ACCEPT_BACKOFF_MS = 100;

}  // namespace

void TTcpPeerThread::ResolvePeerHostName()
{
    if (FHostNameKnown.load())
        return;
    FHostName = ReverseLookup(FConnection.PeerIP());
    FHostNameKnown.store(true);
}

bool TTcpPeerThread::PeerHostName(std::string& name) const
{
    if (!FHostNameKnown.load())
        return false;
    name = FHostName;
    return true;
}

TTcpServer::TTcpServer() = default;

TTcpServer::~TTcpServer()
{
    SetActive(false);
}

void TTcpServer::CheckListLock() const
{
    if (!FListLock.HoldsLock())
        throw std::logic_error("Aquire a lock first!");
}

size_t TTcpServer::ThreadCount() const
{
    CheckListLock();
    return FLive.size();
}

TTcpPeerThread* TTcpServer::Thread(size_t index) const
{
    CheckListLock();
    return index < FLive.size() ? FLive[index].get() : nullptr;
}

int TTcpServer::ListenPort(size_t n) const
{
    if (n >= FListeners.size())
        return 0;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (::getsockname(FListeners[n].Get(), reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

void TTcpServer::SetActive(bool active)
{
    if (active == FActive.load())
        return;
    if (active) {
        std::vector<TTcpBinding> bindings = Bindings;
        if (bindings.empty())
            bindings.push_back(TTcpBinding{});
        std::vector<TFd> listeners;
        for (const TTcpBinding& binding : bindings) {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(static_cast<uint16_t>(binding.Port));
            if (binding.Port < 0 || binding.Port > 65535
                || (!binding.IP.empty() && inet_pton(AF_INET, binding.IP.c_str(), &sin.sin_addr) != 1))
                throw ETcpError("Invalid binding " + binding.IP + ":" + std::to_string(binding.Port));
            TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!fd.Valid())
                throw ETcpError(ErrnoText(errno));
            const int one = 1;
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
                const int code = errno;
                throw ETcpError(code == EADDRINUSE ? "Could not bind socket. Address and port are already in use."
                                                   : "Could not bind socket: " + ErrnoText(code));
            }
            if (::listen(fd.Get(), SOMAXCONN) != 0)
                throw ETcpError(ErrnoText(errno));
            listeners.push_back(std::move(fd));
        }
        FListeners = std::move(listeners);
        FStop.Reset();
        if (!FListenThread.Start([this] { Listen(); })) {
            FListeners.clear();
            throw ETcpError("Could not start the listener thread");
        }
        FActive.store(true);
        return;
    }

    FStop.Set();
    FListenThread.Join();
    FListeners.clear();
    LockList();
    for (const auto& peer : FLive)
        peer->FConnection.Disconnect();
    UnlockList();
    for (;;) {
        LockList();
        const bool empty = FLive.empty();
        UnlockList();
        if (empty)
            break;
        FReap.Wait(50);
    }
    Reap();
    FActive.store(false);
}

void TTcpServer::Listen()
{
    std::vector<pollfd> fds(2 + FListeners.size());
    for (;;) {
        fds[0] = pollfd{FStop.Handle(), POLLIN, 0};
        fds[1] = pollfd{FReap.Handle(), POLLIN, 0};
        for (size_t i = 0; i < FListeners.size(); ++i)
            fds[2 + i] = pollfd{FListeners[i].Get(), POLLIN, 0};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents && FReap.Consume())
            Reap();
        for (size_t i = 0; i < FListeners.size(); ++i) {
            if (fds[2 + i].revents)
                Accept(FListeners[i].Get());
        }
    }
}

void TTcpServer::Accept(int listenFd)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                FStop.Wait(ACCEPT_BACKOFF_MS);
            return;
        }
        auto peer = std::make_unique<TTcpPeerThread>(*this);
        peer->FConnection.Attach(TFd(fd), &from);
        peer->FConnection.SetReadTimeout(PeerReadTimeout);
        TTcpPeerThread* raw = peer.get();
        LockList();
        FLive.push_back(std::move(peer));
        if (!raw->FThread.Start([this, raw] { RunPeer(*raw); }))
            FLive.pop_back();  // no thread for it: the connection closes here
        UnlockList();
    }
}

void TTcpServer::RunPeer(TTcpPeerThread& peer)
{
    try {
        DoConnect(peer);
        while (peer.FConnection.HasBinding())
            DoExecute(peer);
    } catch (...) {
        // A failed connection or handler ends the peer.
    }
    peer.FTerminating.store(true);
    try {
        DoDisconnect(peer);
    } catch (...) {
    }
    peer.FConnection.Disconnect();
    LockList();
    for (auto it = FLive.begin(); it != FLive.end(); ++it) {
        if (it->get() == &peer) {
            FFinished.push_back(std::move(*it));
            FLive.erase(it);
            break;
        }
    }
    UnlockList();
    // Nobody reaches the peer through the list any more; its joiner waits for this thread.
    peer.FConnection.Close();
    FReap.Set();
}

void TTcpServer::Reap()
{
    std::vector<std::unique_ptr<TTcpPeerThread>> finished;
    LockList();
    finished.swap(FFinished);
    UnlockList();
    for (auto& peer : finished)
        peer->FThread.Join();
}

void TTcpServer::DoConnect(TTcpPeerThread& peer)
{
    if (OnConnect)
        OnConnect(peer);
}

void TTcpServer::DoDisconnect(TTcpPeerThread& peer)
{
    if (OnDisconnect)
        OnDisconnect(peer);
}

void TTcpServer::DoExecute(TTcpPeerThread& peer)
{
    const std::string line = peer.FConnection.ReadLn(TCP_WAIT_FOREVER);
    for (const TCommandHandler& handler : CommandHandlers) {
        if (MatchesCommand(line, handler.Command)) {
            handler.OnCommand(peer, line);
            return;
        }
    }
    if (OnNoCommandHandler)
        OnNoCommandHandler(peer, line);
}

}  // namespace zel
