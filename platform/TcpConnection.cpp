#include "platform/TcpConnection.h"

#include "platform/Pump.h"
#include "platform/System.h"
#include "platform/Tick.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

// Consumed input is dropped once this much has gathered.
constexpr size_t READ_CHUNK = 4096;
// One read takes at most this much; it lies on the stack of threads with small stacks.
constexpr size_t READ_SLICE = 512;
// Room on the stack for what is thrown away; peer threads run on small stacks.
constexpr size_t DISCARD_CHUNK = 512;
// Unread input is taken in before the socket closes, so the peer gets no reset that could
// destroy what it has not read yet (the drop line, for example).
constexpr size_t DRAIN_LIMIT = 1 << 20;

uint32_t Remaining(uint32_t timeoutMs, uint32_t start)
{
    if (timeoutMs == TCP_WAIT_FOREVER)
        return TCP_WAIT_FOREVER;
    const uint32_t elapsed = TicksSince(start);
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

void AddressOf(const sockaddr_in& sin, std::string& ip, int& port)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(sin.sin_port);
}

}  // namespace

int PollSocket(int fd, short events, uint32_t timeoutMs)
{
    const bool gui = IsGuiThread();
    const uint32_t start = GetTickCount();
    for (;;) {
        uint32_t left = Remaining(timeoutMs, start);
        int slice = left == TCP_WAIT_FOREVER ? -1 : static_cast<int>(left);
        if (gui && (slice < 0 || slice > 10))
            slice = 10;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, slice);
        if (n > 0)
            return n;
        if (n < 0 && errno != EINTR)
            return -1;
        if (Remaining(timeoutMs, start) == 0)
            return 0;
        // An application that is quitting waits no longer: the wait ends as a time-out.
        if (gui && PumpMessages())
            return 0;
    }
}

TTcpConnection::~TTcpConnection()
{
    Close();
}

void TTcpConnection::Attach(TFd socket, const sockaddr_in* peer)
{
    Close();
    const int fd = socket.Release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    FPeerIP.clear();
    FPeerPort = 0;
    // A peer that reset the connection at once has no name any more; accept gave its address.
    if (peer && peer->sin_family == AF_INET)
        AddressOf(*peer, FPeerIP, FPeerPort);
    else if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0 && sin.sin_family == AF_INET)
        AddressOf(sin, FPeerIP, FPeerPort);
    len = sizeof sin;
    FLocalIP.clear();
    FLocalPort = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0 && sin.sin_family == AF_INET)
        AddressOf(sin, FLocalIP, FLocalPort);
    FIn.clear();
    FInPos = FScanPos = 0;
    FReadLnTimedOut = false;
    FBlockingWaits = false;
    {
        std::lock_guard lock(FWriteLock);
        FOut.clear();
    }
    std::lock_guard lock(FSocketLock);
    FDisconnected.store(false);
    FPeerClosed.store(false);
    FClosedNotified.store(false);
    FSocket.store(fd);
}

bool TTcpConnection::HasBinding() const
{
    return FSocket.load() >= 0 && !FDisconnected.load();
}

bool TTcpConnection::Connected()
{
    std::lock_guard lock(FSocketLock);
    const int fd = FSocket.load();
    if (fd < 0 || FDisconnected.load() || FPeerClosed.load())
        return false;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        FPeerClosed.store(true);
        return false;
    }
    return true;
}

void TTcpConnection::Disconnect()
{
    {
        std::lock_guard lock(FSocketLock);
        const int fd = FSocket.load();
        if (fd < 0 || FDisconnected.exchange(true))
            return;
        ::shutdown(fd, SHUT_RDWR);
    }
    NotifyClosed();
}

void TTcpConnection::Close()
{
    {
        std::lock_guard lock(FSocketLock);
        const int fd = FSocket.exchange(-1);
        if (fd < 0)
            return;
        char buffer[DISCARD_CHUNK];
        size_t drained = 0;
        ssize_t n;
        while (drained < DRAIN_LIMIT && (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            drained += static_cast<size_t>(n);
        ::close(fd);
        FDisconnected.store(true);
    }
    NotifyClosed();
}

void TTcpConnection::NotifyClosed()
{
    if (!FClosedNotified.exchange(true))
        DoClosed();
}

void TTcpConnection::MarkFailed()
{
    FPeerClosed.store(true);
    NotifyClosed();
}

void TTcpConnection::UseBlockingWaits()
{
    const int fd = FSocket.load();
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FBlockingWaits = true;
}

void TTcpConnection::OpenWriteBuffer(size_t threshold)
{
    std::lock_guard lock(FWriteLock);
    FBuffering = true;
    FThreshold = threshold;
    FOut.clear();
}

void TTcpConnection::CloseWriteBuffer()
{
    std::lock_guard lock(FWriteLock);
    FBuffering = false;
    if (!FOut.empty()) {
        std::string pending;
        pending.swap(FOut);
        SendLocked(pending.data(), pending.size());
    }
}

void TTcpConnection::FlushWriteBuffer()
{
    std::lock_guard lock(FWriteLock);
    if (FOut.empty())
        return;
    std::string pending;
    pending.swap(FOut);
    SendLocked(pending.data(), pending.size());
}

void TTcpConnection::ClearWriteBuffer()
{
    std::lock_guard lock(FWriteLock);
    FOut.clear();
}

bool TTcpConnection::WriteBuffering() const
{
    std::lock_guard lock(FWriteLock);
    return FBuffering;
}

void TTcpConnection::Write(const void* data, size_t size, bool flush)
{
    std::lock_guard lock(FWriteLock);
    if (!HasBinding() || FPeerClosed.load()) {
        FOut.clear();
        throw ETcpClosed("Not Connected");
    }
    if (!FBuffering || (flush && FOut.empty())) {
        SendLocked(static_cast<const char*>(data), size);
        return;
    }
    FOut.append(static_cast<const char*>(data), size);
    if (flush || FOut.size() > FThreshold) {
        std::string pending;
        pending.swap(FOut);
        SendLocked(pending.data(), pending.size());
    }
}

bool TTcpConnection::TrySendNow(std::string_view text)
{
    std::unique_lock lock(FWriteLock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;  // the owner is inside a write that waits for the peer
    std::string pending;
    pending.swap(FOut);
    pending.append(text);
    // Under the socket lock: the owner may close the socket at any time, and its number
    // may then belong to another connection.
    std::lock_guard socketLock(FSocketLock);
    const int fd = FSocket.load();
    if (fd < 0 || FDisconnected.load() || FPeerClosed.load())
        return false;
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(pending.size());
}

void TTcpConnection::WriteDirect(std::string_view text)
{
    std::lock_guard lock(FWriteLock);
    SendLocked(text.data(), text.size());
}

void TTcpConnection::SendLocked(const char* data, size_t size)
{
    const int fd = FSocket.load();
    if (fd < 0 || FDisconnected.load() || FPeerClosed.load())
        throw ETcpClosed("Not Connected");
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = PollSocket(fd, POLLOUT, FWriteTimeout.load());
            if (ready > 0)
                continue;
            MarkFailed();
            throw ETcpClosed(ready == 0 ? "Write timed out" : "Socket error while writing");
        }
        const int code = errno;
        MarkFailed();
        throw ETcpClosed(ErrnoMessage(code));
    }
}

bool TTcpConnection::Fill(uint32_t timeoutMs)
{
    const int fd = FSocket.load();
    if (fd < 0 || FDisconnected.load())
        throw ETcpClosed("Not Connected");
    if (FPeerClosed.load())
        throw ETcpClosed("Connection Closed Gracefully");
    // A wait without end is the read itself: one system call instead of a poll and a read
    // (a disconnect from another thread ends it).
    const bool waitInRead = FBlockingWaits && timeoutMs == TCP_WAIT_FOREVER && !IsGuiThread();
    if (!waitInRead) {
        const int ready = PollSocket(fd, POLLIN, timeoutMs);
        if (ready == 0)
            return false;
        if (FDisconnected.load())
            throw ETcpClosed("Not Connected");
        if (ready < 0) {
            MarkFailed();
            throw ETcpClosed("Socket error while reading");
        }
    }
    if (FInPos > 0 && FInPos == FIn.size()) {
        // Everything was taken: a buffer that a long line made large goes back to its size.
        if (FIn.capacity() > READ_CHUNK / 4)
            std::string().swap(FIn);
        FIn.clear();
        FInPos = FScanPos = 0;
    }
    // The buffer grows by what arrived, not by the size of a read.
    char chunk[READ_SLICE];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, waitInRead ? 0 : MSG_DONTWAIT);
    if (FDisconnected.load())
        throw ETcpClosed("Not Connected");
    if (n > 0) {
        FIn.append(chunk, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    const int code = errno;
    MarkFailed();
    throw ETcpClosed(n == 0 ? "Connection Closed Gracefully" : ErrnoMessage(code));
}

std::string TTcpConnection::ReadLn(uint32_t timeoutMs, size_t maxLength)
{
    FReadLnTimedOut = false;
    // A wait without end (the command loop of a logged-in peer) needs no clock.
    const uint32_t start = timeoutMs == TCP_WAIT_FOREVER ? 0 : GetTickCount();
    for (;;) {
        const size_t lf = FIn.find('\n', FScanPos);
        if (lf != std::string::npos) {
            size_t end = lf;
            if (end > FInPos && FIn[end - 1] == '\r')
                --end;
            if (end - FInPos > maxLength)
                throw ETcpLineTooLong("Max line length exceeded");
            std::string line = FIn.substr(FInPos, end - FInPos);
            FInPos = FScanPos = lf + 1;
            // Keep the buffer from growing with consumed lines.
            if (FInPos >= READ_CHUNK) {
                FIn.erase(0, FInPos);
                FInPos = FScanPos = 0;
            }
            return line;
        }
        FScanPos = FIn.size();
        if (FIn.size() - FInPos > maxLength + 1)
            throw ETcpLineTooLong("Max line length exceeded");
        const uint32_t left = Remaining(timeoutMs, start);
        if (left == 0 || !Fill(left)) {
            if (Remaining(timeoutMs, start) == 0) {
                FReadLnTimedOut = true;
                return std::string();
            }
        }
    }
}

void TTcpConnection::ReadBuffer(void* dest, size_t size)
{
    const uint32_t timeout = FReadTimeout.load();
    const uint32_t start = GetTickCount();
    while (InputSize() < size) {
        const uint32_t left = Remaining(timeout, start);
        if (left == 0 || (!Fill(left) && Remaining(timeout, start) == 0))
            throw ETcpReadTimeout("Read timed out");
    }
    if (size)
        std::memcpy(dest, FIn.data() + FInPos, size);
    FInPos += size;
    if (FScanPos < FInPos)
        FScanPos = FInPos;
}

std::string TTcpConnection::ReadAvailable()
{
    auto takeAll = [this] {
        std::string data = FIn.substr(FInPos);
        FIn.clear();
        FInPos = FScanPos = 0;
        return data;
    };
    // What the socket holds right now joins what is already here.
    try {
        if (InputSize() == 0 && !Fill(FReadTimeout.load()))
            return std::string();
        for (int chunks = 0; chunks < 64 && Fill(0); ++chunks) {
        }
    } catch (const ETcpClosed&) {
        if (InputSize() == 0)
            throw;
    }
    return takeAll();
}

size_t TTcpConnection::DiscardInput(size_t size)
{
    const size_t dropped = size < InputSize() ? size : InputSize();
    FInPos += dropped;
    if (FScanPos < FInPos)
        FScanPos = FInPos;
    return dropped;
}

}  // namespace zel
