// The client end of a TCP connection: connects to a host and port with a time-out,
// optionally from a chosen local address and port, and reports connect and close.
#pragma once

#include "platform/TcpConnection.h"

#include <functional>
#include <string>

namespace zel {

class TTcpClient : public TTcpConnection {
public:
    // Where to connect; Host is a dotted IPv4 address or a name.
    std::string Host;
    int Port = 0;
    // The local end: empty address and port 0 mean any.
    std::string BoundIP;
    int BoundPort = 0;

    // Called on the connecting thread once the connection stands, and on the thread that
    // saw the connection end.
    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;

    // Raises ETcpError with the reason when the connection cannot be made in time.
    void Connect(uint32_t timeoutMs);

protected:
    void DoClosed() override;
};

}  // namespace zel
