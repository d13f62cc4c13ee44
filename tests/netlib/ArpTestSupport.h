// Helpers of the discovery tests: a plain UDP socket that stands in for a foreign program, the
// discovery record built byte by byte (independently of the library), and a log catcher.
#pragma once

#include "platform/UdpSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace arptest {

using TBytes = std::vector<uint8_t>;

// The 76-byte record as the wire carries it.
TBytes Wire(uint32_t pid, uint32_t code, const std::string& name, uint32_t port, const std::string& regHost = "",
            uint32_t regPort = 0);

struct TReceived {
    TBytes Data;
    std::string From;  // "a.b.c.d:port"
    std::string Dest;  // the datagram's destination address
};

// A plain UDP socket; made inside a namespace, it stays there whatever thread uses it.
class TRawUdp {
public:
    // Binds any address with the port (0 = a free one).
    explicit TRawUdp(uint16_t port = 0);

    uint16_t Port() const { return FSocket.LocalPort(); }
    bool Valid() const { return FSocket.Allocated(); }
    bool BindError() const { return FBindError; }
    void SendTo(const std::string& ip, uint16_t port, const TBytes& data);
    // False when nothing came within the time-out.
    bool Receive(TReceived& datagram, int timeoutMs);

private:
    zel::TUdpSocket FSocket;
    bool FBindError = false;
};

// A socket made in the peer namespace, where a foreign program would sit.
std::unique_ptr<TRawUdp> PeerSocket(uint16_t port = 0);

// Sends a UDP datagram from the peer namespace with a sender address and port of the
// caller's choice (a forged header, as an attacker on the network would send it).
void SendForged(const std::string& fromIP, uint16_t fromPort, const std::string& toIP, uint16_t toPort,
                const TBytes& payload);

// Collects log lines from any thread.
class TLogCatcher {
public:
    std::function<void(const std::string&)> Sink();
    std::vector<std::string> Lines() const;
    size_t Count() const;
    // Waits until a line equal to text has been logged.
    bool WaitFor(const std::string& text, int timeoutMs) const;
    // Waits until the count has not changed for quietMs (bounded by timeoutMs).
    void WaitQuiet(int quietMs, int timeoutMs) const;
    bool Contains(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FLines;
};

std::string Hex(const TBytes& data);

}  // namespace arptest
