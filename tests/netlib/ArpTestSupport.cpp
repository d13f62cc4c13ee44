/*
 * Builds the inputs and probes that the discovery tests use. Wire lays out a fixed 76-byte record
 * with little-endian integers and fixed-width text fields, and Hex prints bytes for assertion
 * messages. TRawUdp wraps a library UDP socket and records a failed bind instead of throwing.
 * PeerSocket and SendForged do their socket work inside Network().Peer->Run, and SendForged
 * hand-builds the IPv4 and UDP headers. TLogCatcher stores lines under one mutex and signals a
 * condition variable, so other threads can wait for a given line or for the log to stop growing.
 */
#include "tests/netlib/ArpTestSupport.h"

#include "platform/NetInfo.h"
#include "tests/common/NetSandbox.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace arptest {

namespace {

// Writes the low byte first: 0x01020304 at offset 8 puts 04 03 02 01 into bytes 8 to 11.
void Put32(TBytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies at most max bytes and adds no terminator, so a 16-character text fills its field
// completely, while a shorter one keeps the zero bytes that Wire's zero-filled vector left behind.
void PutText(TBytes& b, size_t at, const std::string& text, size_t max)
{
    for (size_t i = 0; i < text.size() && i < max; ++i)
        b[at + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

TBytes Wire(uint32_t pid, uint32_t code, const std::string& name, uint32_t port, const std::string& regHost,
            uint32_t regPort)
{
    // Every byte that is not written below stays zero: bytes 4 to 7, 16 to 19, 60 to 75 and the
    // unused tail of each text field.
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
        // A space separates bytes and " | " starts each group of four, so {42 43 53 54 01} prints
        // as "42 43 53 54 | 01".
        if (i)
            out += (i % 4 == 0) ? " | " : " ";
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

TRawUdp::TRawUdp(uint16_t port)
{
    // A failed option or bind only sets FBindError; the object is still built, and callers check
    // BindError or Valid.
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
    // A negative count is treated as no datagram, the same as the time-out case.
    if (n < 0)
        return false;
    // Clamps the copy to the buffer size, which keeps it inside the 2048-byte array.
    datagram.Data.assign(buffer, buffer + std::min<size_t>(static_cast<size_t>(n), sizeof buffer));
    datagram.From = source.PeerIP + ":" + std::to_string(source.PeerPort);
    datagram.Dest = source.DestAddress != 0 ? zel::IPv4Text(source.DestAddress) : std::string();
    return true;
}

std::unique_ptr<TRawUdp> PeerSocket(uint16_t port)
{
    std::unique_ptr<TRawUdp> socket;
    // The socket is constructed inside the peer's Run, so that it belongs to the peer namespace.
    zeltest::Network().Peer->Run([&] { socket = std::make_unique<TRawUdp>(port); });
    return socket;
}

void SendForged(const std::string& fromIP, uint16_t fromPort, const std::string& toIP, uint16_t toPort,
                const TBytes& payload)
{
    // A 20-byte IPv4 header without options, then the 8-byte UDP header, then the payload. A
    // 76-byte record gives 104 bytes.
    TBytes packet(20 + 8 + payload.size(), 0);
    packet[0] = 0x45;  // IPv4, a header of five words
    // The total length is big-endian: 104 becomes 0x00 0x68.
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size());
    packet[8] = 64;  // time to live
    packet[9] = IPPROTO_UDP;
    uint32_t from = 0;
    uint32_t to = 0;
    // Both parsed values are copied raw into the header and into sin_addr, so they share whatever
    // byte order ParseSocketAddress produces.
    zel::ParseSocketAddress(fromIP, from);
    zel::ParseSocketAddress(toIP, to);
    std::memcpy(&packet[12], &from, 4);
    std::memcpy(&packet[16], &to, 4);
    // The UDP length covers its own header plus the payload, for example 8 + 76 = 84.
    const size_t udpLength = 8 + payload.size();
    packet[20] = static_cast<uint8_t>(fromPort >> 8);
    packet[21] = static_cast<uint8_t>(fromPort);
    packet[22] = static_cast<uint8_t>(toPort >> 8);
    packet[23] = static_cast<uint8_t>(toPort);
    packet[24] = static_cast<uint8_t>(udpLength >> 8);
    packet[25] = static_cast<uint8_t>(udpLength);
    std::copy(payload.begin(), payload.end(), packet.begin() + 28);  // no UDP checksum
    zeltest::Network().Peer->Run([&] {
        // The kernel fills in the header's checksum and keeps the given sender address.
        const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (raw < 0)
            throw std::runtime_error("cannot open a raw socket");
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = to;
        const ssize_t sent =
            ::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
        ::close(raw);
        // A short or failed send throws inside Run, after the raw socket has already been closed.
        if (sent != static_cast<ssize_t>(packet.size()))
            throw std::runtime_error("the forged datagram was not sent");
    });
}

std::function<void(const std::string&)> TLogCatcher::Sink()
{
    // The lambda captures this, so the catcher must outlive every sink handed out. The notify
    // comes after the lock is released, so woken waiters do not block on it at once.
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
    // Returns a copy, so callers can read it while other threads keep logging.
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
    // The predicate is checked before any wait and again on each wake-up, so a line logged earlier
    // returns true at once.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return std::find(FLines.begin(), FLines.end(), text) != FLines.end(); });
}

void TLogCatcher::WaitQuiet(int quietMs, int timeoutMs) const
{
    // Samples the count once every quietMs. With quietMs 100 and timeoutMs 1000, it returns after
    // the first 100 ms with no new line, or gives up once the deadline has passed.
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
    // Nothing is notified here, because waiters only look for lines being added.
    std::lock_guard lock(FLock);
    FLines.clear();
}

}  // namespace arptest
