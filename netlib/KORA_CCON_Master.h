// The server object's TCP listener: the command-channel server with its bind address and
// port, the write buffer of every peer, the connected event after the greeting and the echo
// answer for lines without a handler. The server object gives it its command handlers.
#pragma once

#include "platform/TcpServer.h"

#include <functional>
#include <string>

namespace zel {

class TVANT_TMaster : public TTcpServer {
public:
    // A login block must arrive within this time, so a stalled peer cannot hold the
    // handler lock.
    static constexpr uint32_t PEER_READ_TIMEOUT_MS = 1000;
    // A peer must have sent its user name, version and application id this long after its
    // greeting, or it is dropped: idle connections cannot take the server's descriptors.
    static constexpr uint32_t LOGIN_TIMEOUT_MS = 30000;
    uint32_t LoginTimeout = LOGIN_TIMEOUT_MS;

    TVANT_TMaster();
    ~TVANT_TMaster() override;

    // The address and port that the next ApplyBinding binds to.
    const std::string& BindIP() const { return FBindIP; }
    void SetBindIP(const std::string& ip) { FBindIP = ip; }
    int BindPort() const { return FBindPort; }
    void SetBindPort(int port) { FBindPort = port; }

    // Fired on the peer's thread after the peer has been greeted.
    std::function<void(TTcpPeerThread&)> OnConnected;
    // Fired on the peer's thread when its login has not been completed in time.
    std::function<void(TTcpPeerThread&)> OnLoginTimeout;

    // Adds the binding of BindIP and BindPort to the binding list.
    void ApplyBinding();

protected:
    void DoConnect(TTcpPeerThread& peer) override;
    void DoDisconnect(TTcpPeerThread& peer) override;
    void DoDeadline(TTcpPeerThread& peer) override;

private:
    // The echo of the whole line and an empty block.
    void NoHandlerAnswer(TTcpPeerThread& peer, const std::string& line);

    std::string FBindIP = "127.0.0.1";
    int FBindPort = 53;
    // The binding made by the last ApplyBinding.
    TTcpBinding FBinding;
};

}  // namespace zel
