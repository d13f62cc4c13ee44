/*
 * A TCP client over one descriptor that keeps everything received in FPending. Fill does one poll
 * and one recv. Read, ReadUntil, Silent and WaitClosed take from that buffer and call Fill until
 * their deadlines, so bytes one call reads stay for the next. When recv returns 0 or an error,
 * FClosed and FCloseError record how the other side ended. Connect resets all of this state for a
 * new connection.
 */
#include "tests/common/RawPeer.h"

#include "tests/common/Ipv4Address.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace zeltest {

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds until the end, never below 0.
int LeftMs(TClock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
    // A clamped 0 makes the later poll only look, without waiting.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void TRawPeer::Close()
{
    FSocket.Reset();
}

void TRawPeer::Abort()
{
    if (FSocket.Valid()) {
        // Lingering on with a zero time makes the close send a reset instead of an orderly FIN.
        linger hard{1, 0};
        ::setsockopt(FSocket.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Close();
}

bool TRawPeer::Connect(const std::string& ip, int port, int receiveBuffer)
{
    Close();
    FPending.clear();
    FClosed = false;
    FCloseError = -1;
    FLocalPort = 0;
    // The state was cleared above, so CloseError and the buffer describe only the new connection.
    FSocket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = FSocket.Get();
    if (fd < 0)
        return false;
    // The buffer size is set before the connect because it shapes the window offered in the
    // handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in to = Ipv4Address(ip, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return false;
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    // Close does not reset FLocalPort, so the port stays readable after the connection ends.
    FLocalPort = ntohs(own.sin_port);
    return true;
}

void TRawPeer::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(FSocket.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // The send stops silently on error or on a closed connection. MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE.
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

size_t TRawPeer::SendUntilStalled(const std::string& unit, int stallMs, size_t maxBytes)
{
    size_t sent = 0;
    size_t offset = 0;
    while (sent < maxBytes) {
        const ssize_t n =
            ::send(FSocket.Get(), unit.data() + offset, unit.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            // The offset wraps within unit, e.g. a 10-byte unit sent as 7 and then 5 bytes gives
            // offset 7, then (7 + 5) % 10 = 2. Each send takes at most the rest of unit, so the
            // total stays below maxBytes plus one unit.
            offset = (offset + static_cast<size_t>(n)) % unit.size();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{FSocket.Get(), POLLOUT, 0};
            // A poll that times out means the other side took nothing for stallMs, which ends the
            // loop. Any other poll result retries. Send errors other than EAGAIN end the loop
            // below.
            if (::poll(&p, 1, stallMs) == 0)
                break;
            continue;
        }
        break;
    }
    return sent;
}

bool TRawPeer::Fill(int timeoutMs)
{
    if (FClosed || !FSocket.Valid())
        return false;
    pollfd p{FSocket.Get(), POLLIN, 0};
    // A time-out or a poll error returns false without marking the connection closed.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(FSocket.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return false;
    if (n <= 0) {
        FClosed = true;
        // An error close records errno, e.g. ECONNRESET for a reset; an orderly close records 0.
        FCloseError = n == 0 ? 0 : errno;
        return false;
    }
    FPending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TRawPeer::Read(size_t n, int timeoutMs)
{
    const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (FPending.size() < n) {
        const int left = LeftMs(end);
        // A Fill that times out without a close keeps the loop going until LeftMs reaches 0.
        if (left == 0 || (!Fill(left) && FClosed))
            break;
    }
    const size_t take = std::min(n, FPending.size());
    std::string result = FPending.substr(0, take);
    FPending.erase(0, take);
    return result;
}

std::string TRawPeer::ReadUntil(const std::string& text, int timeoutMs)
{
    const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t at = FPending.find(text);
        if (at != std::string::npos) {
            // The result includes text; whatever follows it stays buffered.
            std::string result = FPending.substr(0, at + text.size());
            FPending.erase(0, at + text.size());
            return result;
        }
        const int left = LeftMs(end);
        if (left == 0 || (!Fill(left) && FClosed)) {
            std::string result;
            // On time-out or close, all pending bytes are returned, partial data included, and the
            // buffer is emptied.
            result.swap(FPending);
            return result;
        }
    }
}

bool TRawPeer::Silent(int timeoutMs)
{
    const size_t before = FPending.size();
    Fill(timeoutMs);
    // Silent is false if any byte arrived or the peer closed. Arrived bytes stay in FPending for
    // later reads.
    return FPending.size() == before && !FClosed;
}

bool TRawPeer::WaitClosed(int timeoutMs)
{
    const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FClosed) {
        const int left = LeftMs(end);
        // With a time of 0 this makes one non-waiting Fill and stops. Data received on the way is
        // kept in FPending.
        if (!Fill(left) && left == 0)
            break;
    }
    return FClosed;
}

}  // namespace zeltest
