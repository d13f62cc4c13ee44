// A TCP server with one thread per accepted peer: it listens on its bindings, runs each
// peer's connect step, command loop (a line in, its handler out) and disconnect step on the
// peer's own thread, and keeps the live peer threads in a locked list. The listening thread
// itself never takes that lock, so a long hold of it by the list's users never delays an
// accept; at the process's limits (descriptors, threads, memory) new peers are refused
// cleanly and the server goes on serving the others. At the descriptor limit and at the
// task limit a peer whose deadline runs makes room for each new one, and accepting goes on
// at full speed.
#pragma once

#include "platform/Event.h"
#include "platform/Sync.h"
#include "platform/TcpConnection.h"
#include "platform/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zel {

class TTcpServer;
class TTcpPeerThread;

// A queue of waiting peers, linked through the peers themselves.
struct TWaitingQueue {
    TTcpPeerThread* Head = nullptr;
    TTcpPeerThread* Tail = nullptr;
};

class TTcpPeerThread {
public:
    TTcpPeerThread(TTcpServer& server, uint64_t serial) : FServer(server), FSerial(serial) {}
    TTcpConnection& Connection() { return FConnection; }
    TTcpServer& Server() { return FServer; }
    // True once the peer's command loop has ended (during its disconnect step).
    bool Terminating() const { return FTerminating.load(); }
    // Tells this peer apart from every other peer the server accepted, also from an
    // earlier peer with the same address and port.
    uint64_t Serial() const { return FSerial; }

    // On the peer's own thread: the command loop ends the peer (the server's deadline step)
    // unless ClearDeadline comes within ms from now.
    // While a deadline runs the peer counts as waiting: at the descriptor limit or the task
    // limit the server ends a waiting peer to make room for a new one, none in the first
    // moments of its wait: the one that has waited longest without sending a line, else the
    // one that sent its first line longest ago.
    void SetDeadline(uint32_t ms);
    void ClearDeadline();

private:
    friend class TTcpServer;
    TTcpServer& FServer;
    const uint64_t FSerial;
    TTcpConnection FConnection;
    TNativeThread FThread;
    std::atomic<bool> FTerminating{false};
    // The command deadline and whether a line came since it was set; used by the peer's
    // own thread only.
    uint32_t FDeadlineStart = 0;
    uint32_t FDeadlineMs = 0;
    bool FHeard = false;
    // Under the server's waiting lock: the queue of waiting peers it is in, its place, and
    // since when it waits.
    TWaitingQueue* FWaiting = nullptr;
    uint32_t FWaitingSince = 0;
    TTcpPeerThread* FWaitingPrev = nullptr;
    TTcpPeerThread* FWaitingNext = nullptr;
    // Ended to make room for a new peer's thread (the listener's, read once joined).
    bool FMadeThreadRoom = false;
    // Under the server's list lock: the place in the live list and the address key.
    size_t FLiveIndex = 0;
    uint64_t FAddressKey = 0;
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
    // Pending connections the system may queue for the listener; the system caps it at its
    // own limit (net.core.somaxconn).
    static constexpr int LISTEN_BACKLOG = 65535;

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
    // What a peer refused at the process's limits receives before its connection closes.
    std::string RefuseText;
    // What a waiting peer ended to make room at a limit receives.
    std::string EvictText;
    // Called on the listening thread when the server starts refusing peers at a limit (not
    // again for a minute); the text says which limit.
    std::function<void(const std::string& reason)> OnLimit;
    // The read time-out of every peer connection; line reads of the command loop wait
    // without one unless the peer has a deadline.
    uint32_t PeerReadTimeout = TCP_WAIT_FOREVER;
    // How long a peer's connection may take nothing of what is written to it before it
    // fails; only that peer's own thread waits for it.
    uint32_t PeerWriteTimeout = TCP_DEFAULT_WRITE_TIMEOUT;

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
    // The live peer thread whose connection's peer has exactly this address text and port.
    TTcpPeerThread* FindThread(const std::string& ip, int port) const;

protected:
    virtual void DoConnect(TTcpPeerThread& peer);
    virtual void DoDisconnect(TTcpPeerThread& peer);
    // One unit of the command loop: read a line and run its handler.
    virtual void DoExecute(TTcpPeerThread& peer);
    // The peer's deadline passed; the default ends its connection.
    virtual void DoDeadline(TTcpPeerThread& peer);

private:
    friend class TTcpPeerThread;  // joins and leaves the waiting queues
    void Listen();
    // Takes what the queue holds into FAccepted; false when accepting must wait for room.
    bool Accept(int listenFd);
    // Holds back descriptors up to their number; false when it stopped for want of one.
    bool KeepReserve();
    void WantRoom(uint32_t waitMs);
    // Serves the connection held at the descriptor limit once a waiting peer has made room
    // for it, or refuses it when none can; false while it waits for room.
    bool PlaceHeld();
    struct TAccepted {
        TFd Fd;
        sockaddr_in From;
    };
    // Gives the connections taken their threads, in the order they came; false while the
    // first of them waits for a thread that a waiting peer gives back.
    bool StartAccepted();
    // The peer of a connection taken; null when there is no memory for it (the connection
    // is closed).
    std::unique_ptr<TTcpPeerThread> MakePeer(TAccepted& accepted);
    // Starts the peer's thread, which owns the peer from then on; false when the system
    // gives no thread.
    bool StartThread(std::unique_ptr<TTcpPeerThread>& peer);
    // With no thread for the next peer: makes room by ending waiting peers, one for each
    // connection that waits for a thread. False when no peer can make room.
    bool WaitForThread();
    void IndexHandlers();
    const TCommandHandler* FindHandler(const std::string& line) const;
    void AtLimit(const std::string& reason);
    void JoinWaiting(TTcpPeerThread& peer);
    void HeardWaiting(TTcpPeerThread& peer);
    void LeaveWaiting(TTcpPeerThread& peer);
    // Under FWaitingLock.
    void LinkWaiting(TTcpPeerThread& peer, TWaitingQueue& queue);
    void UnlinkWaiting(TTcpPeerThread& peer);
    enum class ERoom { Made, NotYet, None };
    // Ends the waiting peer that is to make room; NotYet with the time until one may go.
    // For a thread: the peer is counted until its thread has been joined.
    ERoom EndLongestWaiting(uint32_t& waitMs, bool forThread);
    void RunPeer(TTcpPeerThread& peer);
    bool Register(std::unique_ptr<TTcpPeerThread>& peer);
    std::unique_ptr<TTcpPeerThread> Unregister(TTcpPeerThread& peer);
    void Reap();
    void CheckListLock() const;

    std::atomic<bool> FActive{false};
    std::vector<TFd> FListeners;
    // The command texts in upper case and their handlers' places, made at activation.
    std::unordered_map<std::string, size_t> FHandlerIndex;
    size_t FLongestCommand = 0;
    TNativeThread FListenThread;
    TEvent FStop{true, false};
    // A peer thread has ended and waits to be joined, or has given its descriptor back.
    TEvent FReap{false, false};
    // Descriptors held back, so that a peer can still be accepted when the process has no
    // other left: each one lets a new peer in while a waiting peer's thread is still giving
    // its descriptor back.
    std::vector<TFd> FReserve;
    // Listening thread only: connections accepted and waiting for their threads, from
    // FNextAccepted on; the first of them is FThreadless once its peer is made and its
    // thread could not be started.
    std::vector<TAccepted> FAccepted;
    size_t FNextAccepted = 0;
    std::unique_ptr<TTcpPeerThread> FThreadless;
    // Listening thread only: peers ended to make room for a thread and not yet joined; and
    // threads given back (joined) that no new peer has taken yet, the last at FRoomBackAt.
    size_t FRoomComing = 0;
    size_t FRoomsBack = 0;
    uint32_t FRoomBackAt = 0;
    // Listening thread only: a connection taken at the descriptor limit that waits for a
    // waiting peer to make room.
    TFd FHeld;
    sockaddr_in FHeldFrom{};
    // Listening thread only: accepting waits for room, until a peer thread ends or for
    // FRoomWaitMs.
    bool FRoomWanted = false;
    uint32_t FRoomWaitMs = 0;
    // Listening thread only: refusing at a limit, and when that was last reported.
    bool FAtLimit = false;
    bool FLimitReported = false;
    uint32_t FLimitReportedAt = 0;
    std::atomic<uint64_t> FNextSerial{0};
    // Peer threads started and not yet finished.
    std::atomic<int> FRunning{0};

    mutable TCriticalSection FListLock;
    bool FStopping = false;  // under FListLock: no peer joins the live list any more
    std::vector<std::unique_ptr<TTcpPeerThread>> FLive;
    std::unordered_multimap<uint64_t, TTcpPeerThread*> FByAddress;

    // Peers whose deadline runs: those that have sent no line since it was set, longest
    // waiting first, and those that have, in the order of their first lines. Taken by the
    // listener only at a limit, and never held while anything waits.
    std::mutex FWaitingLock;
    TWaitingQueue FSilent;
    TWaitingQueue FHeard;

    std::mutex FFinishedLock;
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
