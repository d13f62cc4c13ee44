#include "tests/netlib/ArpTestSupport.h"

#include "platform/NetInfo.h"
#include "tests/common/NetSandbox.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace arptest {

namespace {

void Put32(TBytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutText(TBytes& b, size_t at, const std::string& text, size_t max)
{
    for (size_t i = 0; i < text.size() && i < max; ++i)
        b[at + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

TBytes Wire(uint32_t pid, uint32_t code, const std::string& name, uint32_t port, const std::string& regHost,
            uint32_t regPort)
{
    TBytes b(76, 0);
    b[0] = 0x42;
    b[1] = 0x43;
    b[2] = 0x53;
    b[3] = 0x54;
    Put32(b, 8, pid);
    Put32(b, 12, code);
    PutText(b, 20, name, 16);
    Put32(b, 36, port);
    PutText(b, 40, regHost, 16);
    Put32(b, 56, regPort);
    return b;
}

std::string Hex(const TBytes& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i)
            out += (i % 4 == 0) ? " | " : " ";
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

TRawUdp::TRawUdp(uint16_t port)
{
    try {
        FSocket.SetBroadcast(true);
        FSocket.EnablePacketInfo();
        FSocket.Bind("", port);
    } catch (const zel::ESocketError&) {
        FBindError = true;
    }
}

void TRawUdp::SendTo(const std::string& ip, uint16_t port, const TBytes& data)
{
    try {
        FSocket.SendTo(ip, port, data.data(), data.size());
    } catch (const zel::ESocketError&) {
        // A lost datagram is what the test looks at afterwards.
    }
}

bool TRawUdp::Receive(TReceived& datagram, int timeoutMs)
{
    uint8_t buffer[2048];
    zel::TUdpSource source;
    int n;
    try {
        n = FSocket.ReceiveFrom(buffer, sizeof buffer, static_cast<uint32_t>(timeoutMs), &source);
    } catch (const zel::ESocketError&) {
        return false;
    }
    if (n < 0)
        return false;
    datagram.Data.assign(buffer, buffer + std::min<size_t>(static_cast<size_t>(n), sizeof buffer));
    datagram.From = source.PeerIP + ":" + std::to_string(source.PeerPort);
    datagram.Dest.clear();
    if (source.DestAddress != 0) {
        uint8_t octets[4];
        std::memcpy(octets, &source.DestAddress, sizeof octets);
        datagram.Dest = zel::FormatIPv4(octets);
    }
    return true;
}

std::unique_ptr<TRawUdp> PeerSocket(uint16_t port)
{
    std::unique_ptr<TRawUdp> socket;
    zeltest::Network().Peer->Run([&] { socket = std::make_unique<TRawUdp>(port); });
    return socket;
}

std::function<void(const std::string&)> TLogCatcher::Sink()
{
    return [this](const std::string& line) {
        {
            std::lock_guard lock(FLock);
            FLines.push_back(line);
        }
        FChanged.notify_all();
    };
}

std::vector<std::string> TLogCatcher::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

size_t TLogCatcher::Count() const
{
    std::lock_guard lock(FLock);
    return FLines.size();
}

bool TLogCatcher::Contains(const std::string& text) const
{
    std::lock_guard lock(FLock);
    return std::find(FLines.begin(), FLines.end(), text) != FLines.end();
}

bool TLogCatcher::WaitFor(const std::string& text, int timeoutMs) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return std::find(FLines.begin(), FLines.end(), text) != FLines.end(); });
}

void TLogCatcher::WaitQuiet(int quietMs, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t last = Count();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
        const size_t now = Count();
        if (now == last)
            return;
        last = now;
    }
}

void TLogCatcher::Clear()
{
    std::lock_guard lock(FLock);
    FLines.clear();
}

}  // namespace arptest
