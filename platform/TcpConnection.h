// One TCP connection over a non-blocking socket: reads that wait with a time-out, line
// reads bounded to 16 KiB, and a write buffer that goes out at a flush or past its threshold.
#pragma once

#include "platform/Event.h"
#include "platform/Fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace zel {

// Errors of a connection. Writers and readers raise them; the callers decide what they mean.
class ETcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The connection is gone: closed by the peer, disconnected by this side, or failed.
class ETcpClosed : public ETcpError {
public:
    using ETcpError::ETcpError;
};
// Nothing (or not enough) arrived within the read time-out.
class ETcpReadTimeout : public ETcpError {
public:
    using ETcpError::ETcpError;
};
// A line grew past its limit without a line end.
class ETcpLineTooLong : public ETcpError {
public:
    using ETcpError::ETcpError;
};

constexpr size_t TCP_MAX_LINE_LENGTH = 16384;
constexpr uint32_t TCP_WAIT_FOREVER = INFINITE_WAIT;
// A peer that takes nothing for this long has failed; a send never blocks forever.
constexpr uint32_t TCP_DEFAULT_WRITE_TIMEOUT = 10000;

// Waits until the socket is ready for the events; on the GUI thread in 10 ms slices with the
// message pump between them, and no longer once the application is quitting (a time-out).
// >0 ready, 0 time-out, <0 error.
int PollSocket(int fd, short events, uint32_t timeoutMs);

// One thread reads a connection at a time; writes, Disconnect and Connected are safe from
// any thread. Close belongs to the owner, once no other thread can reach the connection.
class TTcpConnection {
public:
    TTcpConnection() = default;
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;
    virtual ~TTcpConnection();

    // Takes over a connected socket and notes the addresses of both ends; peer, when given,
    // is the address the socket was accepted from.
    void Attach(TFd socket, const sockaddr_in* peer = nullptr);

    // True while the socket is open and this side has not disconnected it.
    bool HasBinding() const;
    // The ends as they were when the connection was made.
    const std::string& PeerIP() const { return FPeerIP; }
    int PeerPort() const { return FPeerPort; }
    const std::string& LocalIP() const { return FLocalIP; }
    int LocalPort() const { return FLocalPort; }

    // The socket is open, this side has not disconnected and the peer has not closed its end.
    bool Connected();
    // Ends both directions (what was written goes out first) and wakes a blocked reader.
    void Disconnect();
    // Releases the socket.
    void Close();

    uint32_t ReadTimeout() const { return FReadTimeout.load(); }
    void SetReadTimeout(uint32_t ms) { FReadTimeout.store(ms); }
    uint32_t WriteTimeout() const { return FWriteTimeout.load(); }
    void SetWriteTimeout(uint32_t ms) { FWriteTimeout.store(ms); }

    // Writing. While the buffer is open, writes collect there and go out at a flush or as
    // soon as more than the threshold has collected.
    void OpenWriteBuffer(size_t threshold);
    void CloseWriteBuffer();  // sends what it holds, then writes go straight out
    void FlushWriteBuffer();
    void ClearWriteBuffer();
    bool WriteBuffering() const;
    // With flush, what the buffer holds goes out with the data, in one send.
    void Write(const void* data, size_t size, bool flush = false);
    void Write(std::string_view text, bool flush = false) { Write(text.data(), text.size(), flush); }
    // Sends at once, past the write buffer.
    void WriteDirect(std::string_view text);
    // For any thread, also while the owner closes the connection: sends what the write
    // buffer holds and the text in one attempt that never waits. False when they could not
    // go out whole (the peer does not read, or another thread is writing right now); nothing
    // is raised.
    bool TrySendNow(std::string_view text);

    // After Attach, by the reading thread: waits without a time-out, off the GUI thread,
    // happen inside the read itself (every other operation still never blocks the socket).
    void UseBlockingWaits();

    // Reading. A line ends at LF; a CR before it is dropped. On a time-out the result is
    // empty and ReadLnTimedOut is true; a line longer than maxLength raises ETcpLineTooLong.
    std::string ReadLn(uint32_t timeoutMs, size_t maxLength = TCP_MAX_LINE_LENGTH);
    bool ReadLnTimedOut() const { return FReadLnTimedOut; }
    // Exactly size bytes within the read time-out, else ETcpReadTimeout.
    void ReadBuffer(void* dest, size_t size);
    // Everything that has arrived; waits up to the read time-out when nothing has. Empty on
    // a time-out.
    std::string ReadAvailable();
    // Drops up to size bytes of what has arrived; the count dropped.
    size_t DiscardInput(size_t size);
    size_t InputSize() const { return FIn.size() - FInPos; }

protected:
    // Called once when the connection ends, on whichever thread saw it end.
    virtual void DoClosed() {}

private:
    // Reads what arrives within the time; false on a time-out. Raises ETcpClosed.
    bool Fill(uint32_t timeoutMs);
    void SendLocked(const char* data, size_t size);
    void NotifyClosed();
    void MarkFailed();

    mutable std::mutex FSocketLock;  // guards opening, shutting down and closing the socket
    std::atomic<int> FSocket{-1};
    std::atomic<bool> FDisconnected{false};
    std::atomic<bool> FPeerClosed{false};
    std::atomic<bool> FClosedNotified{true};
    std::string FPeerIP, FLocalIP;
    int FPeerPort = 0, FLocalPort = 0;
    std::atomic<uint32_t> FReadTimeout{TCP_WAIT_FOREVER};
    std::atomic<uint32_t> FWriteTimeout{TCP_DEFAULT_WRITE_TIMEOUT};

    // Reader side.
    std::string FIn;
    size_t FInPos = 0;
    size_t FScanPos = 0;
    bool FReadLnTimedOut = false;
    bool FBlockingWaits = false;

    // Writer side.
    mutable std::mutex FWriteLock;
    std::string FOut;
    bool FBuffering = false;
    size_t FThreshold = 0;
};

}  // namespace zel
