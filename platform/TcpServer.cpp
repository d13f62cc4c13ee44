#include "platform/TcpServer.h"

#include "platform/Guard.h"
#include "platform/NetInfo.h"
#include "platform/System.h"
#include "platform/Tick.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace zel {

namespace {

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Accepting pauses for at most this long when not even a refusal is possible, so the
// listener does not spin; a peer thread that ends wakes it earlier.
constexpr uint32_t ACCEPT_BACKOFF_MS = 100;
// Descriptors held back for the descriptor limit. A peer that makes room there gives its
// descriptor back only once its thread has run, so one held-back descriptor would let in one
// new peer per thread wake-up; this many let the listener go on while the ended peers'
// threads catch up (on a busy machine a wake-up takes tens of milliseconds, and a flood
// turns over thousands of peers a second).
constexpr size_t RESERVE_DESCRIPTORS = 128;
// A waiting peer is not ended to make room before it has had this long to speak: a client
// answers its greeting at once, and a new peer must not push out one that came just before
// it. Short against the second a client waits for its greeting, so that with twice as many
// idle connections as room the queue still moves on in time.
constexpr uint32_t WAITING_GRACE_MS = 150;
// A limit that is hit again soon after its report is not reported again.
constexpr uint32_t LIMIT_REPORT_INTERVAL_MS = 60000;
// Connections taken from the system's queue before their threads are started.
constexpr size_t ACCEPT_BATCH = 1024;
// At the task limit, at most this many waiting peers are ended at once to give their threads
// to connections that wait for one.
constexpr size_t THREAD_ROOM_BATCH = 128;
// A thread that has been joined is counted gone by the system a moment later; until then a
// new thread is retried every millisecond before another peer is ended for it.
constexpr uint32_t THREAD_RELEASE_MS = 20;

uint64_t AddressKey(uint32_t hostOrderAddress, int port)
{
    return (static_cast<uint64_t>(hostOrderAddress) << 16) | static_cast<uint16_t>(port);
}

TFd OpenReserve()
{
    return TFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

void TTcpPeerThread::SetDeadline(uint32_t ms)
{
    FDeadlineStart = GetTickCount();
    FDeadlineMs = ms;
    FHeard = false;
    FServer.JoinWaiting(*this);
}

void TTcpPeerThread::ClearDeadline()
{
    FDeadlineMs = 0;
    FServer.LeaveWaiting(*this);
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

TTcpPeerThread* TTcpServer::FindThread(const std::string& ip, int port) const
{
    CheckListLock();
    in_addr address{};
    if (port < 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return nullptr;
    const auto [first, last] = FByAddress.equal_range(AddressKey(ntohl(address.s_addr), port));
    for (auto it = first; it != last; ++it) {
        TTcpConnection& connection = it->second->FConnection;
        if (connection.HasBinding() && connection.PeerIP() == ip && connection.PeerPort() == port)
            return it->second;
    }
    return nullptr;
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
                throw ETcpError(ErrnoMessage(errno));
            const int one = 1;
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
                const int code = errno;
                throw ETcpError(code == EADDRINUSE ? "Could not bind socket. Address and port are already in use."
                                                   : "Could not bind socket: " + ErrnoMessage(code));
            }
            if (::listen(fd.Get(), LISTEN_BACKLOG) != 0)
                throw ETcpError(ErrnoMessage(errno));
            listeners.push_back(std::move(fd));
        }
        FListeners = std::move(listeners);
        IndexHandlers();
        FReserve.clear();
        KeepReserve();
        FHeld.Reset();
        FRoomWanted = false;
        FAtLimit = false;
        FRoomComing = 0;
        FRoomsBack = 0;
        {
            std::lock_guard lock(FListLock);
            FStopping = false;
        }
        FStop.Reset();
        if (!FListenThread.Start([this] { Listen(); })) {
            FListeners.clear();
            FReserve.clear();
            throw ETcpError("Could not start the listener thread");
        }
        FActive.store(true);
        return;
    }

    FStop.Set();
    FListenThread.Join();
    FListeners.clear();
    FReserve.clear();
    FHeld.Reset();
    FAccepted.clear();
    FNextAccepted = 0;
    FThreadless.reset();
    {
        std::lock_guard lock(FListLock);
        FStopping = true;
        for (const auto& peer : FLive)
            peer->FConnection.Disconnect();
    }
    while (FRunning.load() > 0)
        FReap.Wait(50);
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
        // Waiting for room, the queue is left alone until a peer thread has ended (and given
        // its descriptor back) or the wait is over: it would only report what cannot be
        // taken yet.
        const bool accepting = !FRoomWanted;
        const nfds_t count = accepting ? fds.size() : 2;
        if (::poll(fds.data(), count, accepting ? -1 : static_cast<int>(FRoomWaitMs)) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        FRoomWanted = false;
        if (fds[1].revents && FReap.Consume())
            Reap();
        // What was taken goes first, in the order it came: the connections that wait for
        // their threads, then the one held for a descriptor; the queue waits until they have
        // their places.
        const bool threads = StartAccepted();
        bool goOn = threads && PlaceHeld();
        for (size_t i = 0; goOn && accepting && i < FListeners.size(); ++i) {
            if (fds[2 + i].revents)
                goOn = Accept(FListeners[i].Get());
        }
        if (threads)
            StartAccepted();
    }
}

bool TTcpServer::KeepReserve()
{
    while (FReserve.size() < RESERVE_DESCRIPTORS) {
        TFd fd = OpenReserve();
        if (!fd.Valid())
            return errno != EMFILE && errno != ENFILE;
        FReserve.push_back(std::move(fd));
    }
    return true;
}

void TTcpServer::WantRoom(uint32_t waitMs)
{
    const uint32_t wait = std::clamp<uint32_t>(waitMs, 1, ACCEPT_BACKOFF_MS);
    FRoomWaitMs = FRoomWanted ? std::min(FRoomWaitMs, wait) : wait;
    FRoomWanted = true;
}

bool TTcpServer::Accept(int listenFd)
{
    // What is waiting is taken from the system's queue first and only then given threads:
    // accepting is quick, starting a thread is not, and a storm of connects must not
    // overflow the queue while threads start.
    while (FAccepted.size() < ACCEPT_BATCH) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        int code = EMFILE;
        // While held-back descriptors are out for want of a free one, the next peer comes in
        // only in the place of one that makes room, or the held-back ones would drain away
        // into new peers.
        if (KeepReserve()) {
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                FAccepted.push_back(TAccepted{TFd(fd), from});
                continue;
            }
            code = errno;
            if (code == EINTR || code == ECONNABORTED)
                continue;
            if (code == ENOBUFS || code == ENOMEM) {
                AtLimit(ErrnoMessage(code));
                if (!FAccepted.empty())
                    return true;
                WantRoom(ACCEPT_BACKOFF_MS);
                return false;
            }
            if (code != EMFILE && code != ENFILE)
                return true;  // nothing more is waiting
        }
        if (FReserve.empty()) {
            // Every held-back descriptor went to a new peer while the peers that made room for
            // them are still ending: accepting goes on when one of them has.
            AtLimit(ErrnoMessage(code));
            WantRoom(ACCEPT_BACKOFF_MS);
            return false;
        }
        // A held-back descriptor lets the waiting peer be served or told, instead of leaving
        // it in the queue until it gives up.
        // (Without a free descriptor the system reports the limit also when nobody is
        // waiting.)
        FReserve.pop_back();
        fromLength = sizeof from;
        const int last =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (last < 0)
            return true;  // nobody is waiting after all
        AtLimit(ErrnoMessage(code));
        FHeld.Reset(last);
        FHeldFrom = from;
        // The new peer starts before the next is taken: it waits, and may make room, only
        // once its thread runs.
        return PlaceHeld();
    }
    return true;
}

bool TTcpServer::PlaceHeld()
{
    if (!FHeld.Valid())
        return true;
    // A flood of connections that never complete what their deadline waits for would
    // otherwise keep every descriptor, and real peers would only get in by luck: a waiting
    // peer makes room, and the new peer is served. The ended peer's descriptor comes back to
    // the held-back ones once its thread has ended.
    uint32_t waitMs = 0;
    switch (EndLongestWaiting(waitMs, false)) {
    case ERoom::Made: FAccepted.push_back(TAccepted{std::move(FHeld), FHeldFrom}); return true;
    case ERoom::NotYet: WantRoom(waitMs); return false;
    case ERoom::None: break;
    }
    TTcpConnection connection;
    connection.Attach(std::move(FHeld));
    connection.TrySendNow(RefuseText);
    connection.Disconnect();
    return true;
}

bool TTcpServer::StartAccepted()
{
    for (;;) {
        if (!FThreadless) {
            if (FNextAccepted == FAccepted.size())
                break;
            FThreadless = MakePeer(FAccepted[FNextAccepted++]);
            if (!FThreadless)
                continue;
        }
        if (StartThread(FThreadless)) {
            FAtLimit = false;
            continue;
        }
        AtLimit("No thread for a new peer");
        if (WaitForThread())
            return false;
        FThreadless->FConnection.TrySendNow(RefuseText);
        FThreadless->FConnection.Disconnect();
        FThreadless.reset();
    }
    FAccepted.clear();
    FNextAccepted = 0;
    return true;
}

std::unique_ptr<TTcpPeerThread> TTcpServer::MakePeer(TAccepted& accepted)
{
    std::unique_ptr<TTcpPeerThread> peer;
    try {
        peer = std::make_unique<TTcpPeerThread>(*this, FNextSerial.fetch_add(1) + 1);
    } catch (const std::bad_alloc&) {
        accepted.Fd.Reset();
        AtLimit("Out of memory");
        return nullptr;
    }
    const sockaddr_in& from = accepted.From;
    peer->FConnection.Attach(std::move(accepted.Fd), &from);
    peer->FConnection.UseBlockingWaits();
    peer->FConnection.SetReadTimeout(PeerReadTimeout);
    peer->FConnection.SetWriteTimeout(PeerWriteTimeout);
    peer->FAddressKey = AddressKey(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    return peer;
}

bool TTcpServer::StartThread(std::unique_ptr<TTcpPeerThread>& peer)
{
    TTcpPeerThread* raw = peer.get();
    FRunning.fetch_add(1);
    bool started = false;
    try {
        started = raw->FThread.Start([this, raw] { RunPeer(*raw); }, PEER_THREAD_STACK);
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (!started) {
        FRunning.fetch_sub(1);
        return false;
    }
    // The peer's own thread owns it from here on (RunPeer).
    peer.release();
    if (FRoomsBack > 0)
        --FRoomsBack;
    return true;
}

bool TTcpServer::WaitForThread()
{
    // Threads given back that the system still counted are not waited for any longer:
    // something else took them.
    if (FRoomsBack > 0 && TicksSince(FRoomBackAt) >= THREAD_RELEASE_MS)
        FRoomsBack = 0;
    // One room for this connection and each behind it, so that a flood of them is served
    // at the rate the waiting peers' threads end.
    const size_t wanted = std::min(1 + (FAccepted.size() - FNextAccepted), THREAD_ROOM_BATCH);
    ERoom room = ERoom::Made;
    uint32_t waitMs = ACCEPT_BACKOFF_MS;
    while (FRoomComing + FRoomsBack < wanted && room == ERoom::Made)
        room = EndLongestWaiting(waitMs, true);
    if (FRoomComing > 0)
        WantRoom(ACCEPT_BACKOFF_MS);  // an ending peer's thread wakes the listener
    else if (FRoomsBack > 0)
        WantRoom(1);
    else if (room == ERoom::NotYet)
        WantRoom(waitMs);
    else
        return false;
    return true;
}

void TTcpServer::AtLimit(const std::string& reason)
{
    if (FAtLimit)
        return;
    FAtLimit = true;
    if (FLimitReported && TicksSince(FLimitReportedAt) < LIMIT_REPORT_INTERVAL_MS)
        return;
    FLimitReported = true;
    FLimitReportedAt = GetTickCount();
    if (OnLimit)
        OnLimit(reason);
}

void TTcpServer::JoinWaiting(TTcpPeerThread& peer)
{
    std::lock_guard lock(FWaitingLock);
    if (peer.FWaiting)
        return;
    peer.FWaitingSince = GetTickCount();
    LinkWaiting(peer, FSilent);
}

void TTcpServer::HeardWaiting(TTcpPeerThread& peer)
{
    std::lock_guard lock(FWaitingLock);
    if (peer.FWaiting != &FSilent)
        return;
    UnlinkWaiting(peer);
    LinkWaiting(peer, FHeard);
}

void TTcpServer::LeaveWaiting(TTcpPeerThread& peer)
{
    std::lock_guard lock(FWaitingLock);
    UnlinkWaiting(peer);
}

void TTcpServer::LinkWaiting(TTcpPeerThread& peer, TWaitingQueue& queue)
{
    peer.FWaiting = &queue;
    peer.FWaitingPrev = queue.Tail;
    peer.FWaitingNext = nullptr;
    (queue.Tail ? queue.Tail->FWaitingNext : queue.Head) = &peer;
    queue.Tail = &peer;
}

void TTcpServer::UnlinkWaiting(TTcpPeerThread& peer)
{
    TWaitingQueue* queue = peer.FWaiting;
    if (!queue)
        return;
    peer.FWaiting = nullptr;
    (peer.FWaitingPrev ? peer.FWaitingPrev->FWaitingNext : queue->Head) = peer.FWaitingNext;
    (peer.FWaitingNext ? peer.FWaitingNext->FWaitingPrev : queue->Tail) = peer.FWaitingPrev;
    peer.FWaitingPrev = peer.FWaitingNext = nullptr;
}

TTcpServer::ERoom TTcpServer::EndLongestWaiting(uint32_t& waitMs, bool forThread)
{
    // The peer leaves the waiting queue on its own thread before its connection closes and
    // before it is freed, so under the lock it is still there to be ended. Telling it and
    // disconnecting never wait.
    // No peer goes before it has had its grace to speak, so a flood cannot push a client out
    // between its greeting and its login; a peer that has begun to speak (a client logging
    // in) goes only when no silent one is past its grace. Having said a line buys no more:
    // while any waiting peer is past its grace, room is made at once.
    std::lock_guard lock(FWaitingLock);
    TTcpPeerThread* peer = nullptr;
    uint32_t untilGraceEnds = UINT32_MAX;
    for (const TWaitingQueue* queue : {&FSilent, &FHeard}) {
        if (!queue->Head)
            continue;
        const uint32_t age = TicksSince(queue->Head->FWaitingSince);
        if (age >= WAITING_GRACE_MS) {
            peer = queue->Head;
            break;
        }
        untilGraceEnds = std::min(untilGraceEnds, WAITING_GRACE_MS - age);
    }
    if (!peer) {
        if (untilGraceEnds == UINT32_MAX)
            return ERoom::None;
        waitMs = untilGraceEnds;
        return ERoom::NotYet;
    }
    UnlinkWaiting(*peer);
    if (forThread) {
        peer->FMadeThreadRoom = true;
        ++FRoomComing;
    }
    if (!EvictText.empty())
        peer->FConnection.TrySendNow(EvictText);
    peer->FConnection.Disconnect();
    return ERoom::Made;
}

bool TTcpServer::Register(std::unique_ptr<TTcpPeerThread>& peer)
{
    std::lock_guard lock(FListLock);
    if (FStopping)
        return false;
    peer->FLiveIndex = FLive.size();
    FByAddress.emplace(peer->FAddressKey, peer.get());
    FLive.push_back(std::move(peer));
    return true;
}

std::unique_ptr<TTcpPeerThread> TTcpServer::Unregister(TTcpPeerThread& peer)
{
    std::lock_guard lock(FListLock);
    const auto [first, last] = FByAddress.equal_range(peer.FAddressKey);
    for (auto it = first; it != last; ++it) {
        if (it->second == &peer) {
            FByAddress.erase(it);
            break;
        }
    }
    // The last peer takes the leaving one's place: the list keeps no order.
    const size_t index = peer.FLiveIndex;
    std::unique_ptr<TTcpPeerThread> own = std::move(FLive[index]);
    if (index + 1 != FLive.size()) {
        FLive[index] = std::move(FLive.back());
        FLive[index]->FLiveIndex = index;
    }
    FLive.pop_back();
    return own;
}

void TTcpServer::RunPeer(TTcpPeerThread& peer)
{
    // StartThread gave up its ownership when this thread started.
    std::unique_ptr<TTcpPeerThread> own(&peer);
    if (Register(own)) {
        // A failed connection or handler ends the peer.
        GuardedVoid(TQuietReport(), [&] {
            DoConnect(peer);
            while (peer.FConnection.HasBinding())
                DoExecute(peer);
        });
        LeaveWaiting(peer);
        // Ended by this side (made room, dropped, timed out): nothing more goes out, and the
        // descriptor goes back at once; at the descriptor limit the listener waits for it.
        if (!peer.FConnection.HasBinding()) {
            peer.FConnection.Close();
            FReap.Set();
        }
        peer.FTerminating.store(true);
        // A disconnect step that fails has nobody left to tell; the peer ends all the same.
        GuardedVoid(TQuietReport(), [&] { DoDisconnect(peer); });
        peer.FConnection.Disconnect();
        own = Unregister(peer);
    }
    // Nobody reaches the peer through the list any more; its joiner waits for this thread.
    peer.FConnection.Close();
    {
        std::lock_guard lock(FFinishedLock);
        FFinished.push_back(std::move(own));
    }
    FRunning.fetch_sub(1);
    FReap.Set();
}

void TTcpServer::Reap()
{
    std::vector<std::unique_ptr<TTcpPeerThread>> finished;
    {
        std::lock_guard lock(FFinishedLock);
        finished.swap(FFinished);
    }
    for (auto& peer : finished) {
        peer->FThread.Join();
        if (peer->FMadeThreadRoom) {
            --FRoomComing;
            ++FRoomsBack;
            FRoomBackAt = GetTickCount();
        }
    }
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

void TTcpServer::DoDeadline(TTcpPeerThread& peer)
{
    peer.FConnection.Disconnect();
}

void TTcpServer::DoExecute(TTcpPeerThread& peer)
{
    uint32_t wait = TCP_WAIT_FOREVER;
    if (peer.FDeadlineMs > 0) {
        const uint32_t elapsed = TicksSince(peer.FDeadlineStart);
        if (elapsed >= peer.FDeadlineMs) {
            peer.ClearDeadline();
            DoDeadline(peer);
            return;
        }
        wait = peer.FDeadlineMs - elapsed;
    }
    const std::string line = peer.FConnection.ReadLn(wait);
    if (peer.FConnection.ReadLnTimedOut())
        return;
    if (peer.FDeadlineMs > 0 && !peer.FHeard) {
        peer.FHeard = true;
        HeardWaiting(peer);
    }
    if (const TCommandHandler* handler = FindHandler(line))
        handler->OnCommand(peer, line);
    else if (OnNoCommandHandler)
        OnNoCommandHandler(peer, line);
}

void TTcpServer::IndexHandlers()
{
    FHandlerIndex.clear();
    FLongestCommand = 0;
    for (size_t i = 0; i < CommandHandlers.size(); ++i) {
        FHandlerIndex.emplace(UpperAscii(CommandHandlers[i].Command), i);  // the first one wins
        FLongestCommand = std::max(FLongestCommand, CommandHandlers[i].Command.size());
    }
}

const TCommandHandler* TTcpServer::FindHandler(const std::string& line) const
{
    // A handler takes a line that equals its command (letters in any case) or begins with
    // it and a blank; of several, the first registered.
    size_t best = CommandHandlers.size();
    auto consider = [&](std::string_view text) {
        const auto found = FHandlerIndex.find(UpperAscii(text));
        if (found != FHandlerIndex.end() && found->second < best)
            best = found->second;
    };
    if (line.size() <= FLongestCommand)
        consider(line);
    for (size_t i = 0; i < line.size() && i <= FLongestCommand; ++i) {
        if (line[i] == ' ')
            consider(std::string_view(line).substr(0, i));
    }
    return best < CommandHandlers.size() ? &CommandHandlers[best] : nullptr;
}

}  // namespace zel
