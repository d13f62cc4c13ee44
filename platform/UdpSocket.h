// A UDP socket on POSIX: bind with a port range, broadcast permission, sends, and receives
// with a time-out that tell the sender and the interface a datagram arrived on.
// Waits on the GUI thread run in 10 ms slices with the message pump between them.
#pragma once

#include "platform/Fd.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel {

// A failed socket call: the system error code and its text.
class ESocketError : public std::runtime_error {
public:
    ESocketError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// Raises ESocketError for the error code, with the operating system's text for it.
[[noreturn]] void RaiseSocketError(int code);

// Where a datagram came from and where it arrived.
struct TUdpSource {
    std::string PeerIP;
    uint32_t PeerAddress = 0;  // the same address, network byte order
    uint16_t PeerPort = 0;
    int IfIndex = 0;           // arrival interface (0 when unknown)
    uint32_t DestAddress = 0;  // the datagram's destination, network byte order
};

// Waits until the descriptor is readable; false at the time-out. On the GUI thread the wait
// runs in 10 ms slices with the message pump between them, so the window stays alive, and
// ends as a time-out once the application is quitting.
bool WaitReadable(int fd, uint32_t timeoutMs);

class TUdpSocket {
public:
    TUdpSocket() = default;
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    bool Allocated() const { return FFd.Valid(); }
    int Handle() const { return FFd.Get(); }
    // Creates the socket when there is none (applying the broadcast setting).
    void Allocate();
    void Close();

    // Remembered, and applied at once when the socket exists.
    void SetBroadcast(bool on);
    bool Broadcast() const { return FBroadcast; }
    // Asks for the arrival interface and destination of each datagram (IP_PKTINFO).
    void EnablePacketInfo();

    // Binds to ip ("" or "0.0.0.0" = any address) and port. With port 0 and a range whose
    // bounds are both set, the first free port of the range is taken; with port 0 and no
    // range the system picks a free port.
    void Bind(const std::string& ip, uint16_t port, uint16_t portMin = 0, uint16_t portMax = 0);
    bool Bound() const { return FBound; }
    uint16_t LocalPort() const;

    // Sends to a dotted IPv4 address; creates the socket first when needed (the system then
    // binds it to a free port).
    void SendTo(const std::string& ip, uint16_t port, const void* data, size_t size);

    // Asks for a receive buffer of the given size, beyond the kernel's usual limit where the
    // process may; best effort (the kernel may give less).
    void SetReceiveBuffer(int bytes);

    // Receives one datagram into buffer; returns the datagram's full size (which may exceed
    // size; the rest is cut off), or -1 when nothing came within the time-out.
    // Raises ESocketError on a socket error.
    int ReceiveFrom(void* buffer, size_t size, uint32_t timeoutMs, TUdpSource* source = nullptr);
    // The same without waiting: -1 when no datagram is waiting.
    int TryReceiveFrom(void* buffer, size_t size, TUdpSource* source = nullptr);

private:
    TFd FFd;
    bool FBroadcast = false;
    bool FPacketInfo = false;
    bool FBound = false;
};

// The index of the interface that holds the IPv4 address (dotted), or 0 when no interface
// of this machine has it.
int InterfaceIndexOf(const std::string& ip);

// Dotted IPv4 text to an address in network byte order; false when it is none.
bool ParseSocketAddress(const std::string& ip, uint32_t& address);

}  // namespace zel
