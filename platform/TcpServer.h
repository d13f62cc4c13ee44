// A TCP server with one thread per accepted peer: it listens on its bindings, runs each
// peer's connect step, command loop (a line in, its handler out) and disconnect step on the
// peer's own thread, and keeps the live peer threads in a locked list.
#pragma once

#include "platform/Event.h"
#include "platform/Sync.h"
#include "platform/TcpConnection.h"
#include "platform/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

class TTcpServer;

class TTcpPeerThread {
public:
    explicit TTcpPeerThread(TTcpServer& server) : FServer(server) {}
    TTcpConnection& Connection() { return FConnection; }
    TTcpServer& Server() { return FServer; }
    // True once the peer's command loop has ended (during its disconnect step).
    bool Terminating() const { return FTerminating.load(); }

    // The peer's host name, looked up once by ResolvePeerHostName on the peer's own thread;
    // false while it has not been looked up.
    void ResolvePeerHostName();
    bool PeerHostName(std::string& name) const;

private:
    friend class TTcpServer;
    TTcpServer& FServer;
    TTcpConnection FConnection;
    TNativeThread FThread;
    std::atomic<bool> FTerminating{false};
    std::string FHostName;
    std::atomic<bool> FHostNameKnown{false};
};

struct TTcpBinding {
    std::string IP;  // empty: any address
    int Port = 0;
};

// A command handler: a line that equals Command (letters compared without regard to case)
// or begins with it followed by a blank runs OnCommand with the line.
struct TCommandHandler {
    std::string Command;
    std::function<void(TTcpPeerThread&, const std::string& line)> OnCommand;
};

class TTcpServer {
public:
    TTcpServer();
    // Stops the server. A derived class stops it in its own destructor, since the peers
    // call its overrides while they end.
    virtual ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Changed only while the server is inactive.
    std::vector<TTcpBinding> Bindings;
    std::vector<TCommandHandler> CommandHandlers;
    std::function<void(TTcpPeerThread&)> OnConnect;
    std::function<void(TTcpPeerThread&)> OnDisconnect;
    std::function<void(TTcpPeerThread&, const std::string& line)> OnNoCommandHandler;
    // The read time-out of every peer connection; line reads of the command loop wait
    // without one.
    uint32_t PeerReadTimeout = TCP_WAIT_FOREVER;

    // Activating listens on every binding (any address when there is none) and raises
    // ETcpError when one cannot listen. Deactivating stops listening, disconnects every peer
    // and waits until their threads have ended.
    void SetActive(bool active);
    bool Active() const { return FActive.load(); }
    // The local port of the n-th listening socket (0 when there is none).
    int ListenPort(size_t n = 0) const;

    // The live peer threads. Every operation on the list raises unless the caller holds
    // its lock; the lock is re-entrant.
    void LockList() { FListLock.Enter(); }
    void UnlockList() { FListLock.Leave(); }
    bool HoldsListLock() const { return FListLock.HoldsLock(); }
    size_t ThreadCount() const;
    TTcpPeerThread* Thread(size_t index) const;

protected:
    virtual void DoConnect(TTcpPeerThread& peer);
    virtual void DoDisconnect(TTcpPeerThread& peer);
    // One unit of the command loop: read a line and run its handler.
    virtual void DoExecute(TTcpPeerThread& peer);

private:
    void Listen();
    void Accept(int listenFd);
    void RunPeer(TTcpPeerThread& peer);
    void Reap();
    void CheckListLock() const;

    std::atomic<bool> FActive{false};
    std::vector<TFd> FListeners;
    TNativeThread FListenThread;
    TEvent FStop{true, false};
    TEvent FReap{false, false};  // a peer thread has ended and waits to be joined

    mutable TCriticalSection FListLock;
    std::vector<std::unique_ptr<TTcpPeerThread>> FLive;
    std::vector<std::unique_ptr<TTcpPeerThread>> FFinished;
};

// Holds a server's peer-thread list lock for a scope.
class TPeerListGuard {
public:
    explicit TPeerListGuard(TTcpServer& server) : FServer(server) { FServer.LockList(); }
    ~TPeerListGuard() { FServer.UnlockList(); }
    TPeerListGuard(const TPeerListGuard&) = delete;
    TPeerListGuard& operator=(const TPeerListGuard&) = delete;

private:
    TTcpServer& FServer;
};

}  // namespace zel
