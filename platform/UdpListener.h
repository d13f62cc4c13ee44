// The server side of UDP: a socket bound to a port on every address of this machine and a
// thread that hands each datagram to a handler.
// A socket bound to a unicast address hears no broadcasts on Linux, so the listener binds
// the port on any address and, given one of this machine's addresses, passes on only the
// datagrams that arrived on that address's interface or were sent to the address itself.
#pragma once

#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel {

class TUdpListener {
public:
    // data holds min(size, 65536) bytes; size is the datagram's real size.
    using THandler = std::function<void(const uint8_t* data, int size, const TUdpSource& source)>;
    // Errors raised by the handler, as text.
    using TErrorHandler = std::function<void(const std::string& message)>;

    TUdpListener() = default;
    TUdpListener(const TUdpListener&) = delete;
    TUdpListener& operator=(const TUdpListener&) = delete;
    ~TUdpListener();

    // Set these before Activate.
    void SetHandler(THandler handler) { FHandler = std::move(handler); }
    void SetErrorHandler(TErrorHandler handler) { FErrorHandler = std::move(handler); }

    // Binds the port on any address and starts the listener thread. acceptIP "" or
    // "0.0.0.0" passes every datagram on; an address that no interface holds fails with
    // EADDRNOTAVAIL. Raises ESocketError.
    void Activate(const std::string& acceptIP, uint16_t port, bool broadcast);
    // Stops the thread and closes the socket. Never call it from the handler.
    void Deactivate();
    bool Active() const { return FActive.load(); }

    // Sends from the listening socket (answers leave from the listen port).
    void SendTo(const std::string& ip, uint16_t port, const void* data, size_t size);

private:
    void Run();
    // Takes one waiting datagram and hands it on; false when none was waiting.
    bool ReceiveOne();
    bool Accepts(const TUdpSource& source) const;

    TUdpSocket FSocket;
    TEvent FStop{true};
    TNativeThread FThread;
    std::atomic<bool> FActive{false};
    THandler FHandler;
    TErrorHandler FErrorHandler;
    uint32_t FAcceptAddress = 0;  // network byte order; 0 = every datagram
    int FAcceptIf = 0;
    std::vector<uint8_t> FBuffer;
};

}  // namespace zel
