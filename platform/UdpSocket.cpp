/*
 * Wraps an IPv4 datagram socket held in an owning descriptor and creates it lazily. Broadcast and
 * packet-info settings are remembered, so Allocate reapplies them to each new socket. Receives
 * wait through WaitReadable, then read one datagram without blocking through recvmsg, which also
 * yields the arrival interface and destination address. Errors surface as ESocketError carrying
 * errno and its text, and helpers parse dotted IPv4 and map an address to its interface index.
 */
#include "platform/UdpSocket.h"

#include "platform/NetInfo.h"
#include "platform/Pump.h"
#include "platform/System.h"
#include "platform/Tick.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // The address is already in network order and is stored as is; only the port is converted.
    sin.sin_addr.s_addr = address;
    return sin;
}

int PollOnce(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

void RaiseSocketError(int code)
{
    throw ESocketError(code, ErrnoMessage(code));
}

bool ParseSocketAddress(const std::string& ip, uint32_t& address)
{
    uint8_t octets[4];
    if (!ParseIPv4(ip, octets))
        return false;
    std::memcpy(&address, octets, sizeof address);  // octets in address order = network order
    return true;
}

bool WaitReadable(int fd, uint32_t timeoutMs)
{
    if (!IsGuiThread()) {
        // UINT32_MAX means wait forever (-1 for poll); other values are capped to fit poll's int.
        const int ms = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX));
        const int n = PollOnce(fd, ms);
        if (n < 0)
            RaiseSocketError(errno);
        return n > 0;
    }
    // Slices are at most 10 ms. For example, with timeoutMs 25 the slices are 10, 10 and then 5,
    // and since the last left (5) is at most 10 it returns false.
    const uint32_t start = GetTickCount();
    for (;;) {
        // The unsigned difference stays correct when the tick count wraps.
        const uint32_t elapsed = TicksSince(start);
        const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        const int n = PollOnce(fd, static_cast<int>(std::min<uint32_t>(left, 10)));
        if (n < 0)
            RaiseSocketError(errno);
        if (n > 0)
            return true;
        if (left <= 10)
            return false;
        // An application that is quitting waits no longer: the wait ends as a time-out.
        if (PumpMessages())
            return false;
    }
}

void TUdpSocket::Allocate()
{
    // Does nothing when a socket exists, so Bind and SendTo can call it unconditionally.
    if (FFd.Valid())
        return;
    TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        RaiseSocketError(errno);
    FFd = std::move(fd);
    FBound = false;
    // Settings recorded while no socket existed are applied to the new one here.
    if (FBroadcast)
        SetBroadcast(true);
    if (FPacketInfo)
        EnablePacketInfo();
}

void TUdpSocket::Close()
{
    FFd.Reset();
    FBound = false;
}

void TUdpSocket::SetBroadcast(bool on)
{
    FBroadcast = on;
    if (FFd.Valid()) {
        const int value = on ? 1 : 0;
        if (::setsockopt(FFd.Get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
            RaiseSocketError(errno);
    }
}

void TUdpSocket::EnablePacketInfo()
{
    FPacketInfo = true;
    if (FFd.Valid()) {
        const int on = 1;
        if (::setsockopt(FFd.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
            RaiseSocketError(errno);
    }
}

void TUdpSocket::Bind(const std::string& ip, uint16_t port, uint16_t portMin, uint16_t portMax)
{
    uint32_t address = htonl(INADDR_ANY);
    if (!ip.empty() && !ParseSocketAddress(ip, address))
        RaiseSocketError(EINVAL);
    Allocate();
    auto tryBind = [&](uint16_t p) {
        const sockaddr_in sin = MakeAddress(address, p);
        return ::bind(FFd.Get(), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
    };
    // The range is scanned upward with a 32-bit counter, so portMax 65535 cannot wrap. For
    // example, with 5000 to 5002, ports in use or forbidden are skipped, any other error raises at
    // once, and all three taken raises EADDRINUSE.
    if (port == 0 && portMin != 0 && portMax != 0) {
        for (uint32_t p = portMin; p <= portMax; ++p) {
            if (tryBind(static_cast<uint16_t>(p))) {
                FBound = true;
                return;
            }
            if (errno != EADDRINUSE && errno != EACCES)
                RaiseSocketError(errno);
        }
        RaiseSocketError(EADDRINUSE);
    }
    if (!tryBind(port))
        RaiseSocketError(errno);
    FBound = true;
}

uint16_t TUdpSocket::LocalPort() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    // Returns 0 when there is no socket or the query fails.
    if (!FFd.Valid() || ::getsockname(FFd.Get(), reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return 0;
    return ntohs(sin.sin_port);
}

void TUdpSocket::SendTo(const std::string& ip, uint16_t port, const void* data, size_t size)
{
    uint32_t address;
    // Text that does not parse as IPv4 is reported as EDESTADDRREQ.
    if (!ParseSocketAddress(ip, address))
        RaiseSocketError(EDESTADDRREQ);
    Allocate();
    const sockaddr_in to = MakeAddress(address, port);
    ssize_t n;
    do {
        n = ::sendto(FFd.Get(), data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        RaiseSocketError(errno);
}

void TUdpSocket::SetReceiveBuffer(int bytes)
{
    if (!FFd.Valid())
        return;
    // The forced form passes the kernel's limit but needs the right to; the plain one is
    // capped by that limit.
    if (::setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int TUdpSocket::ReceiveFrom(void* buffer, size_t size, uint32_t timeoutMs, TUdpSource* source)
{
    if (!FFd.Valid())
        RaiseSocketError(ENOTCONN);
    // A readable socket can still yield -1 from TryReceiveFrom when another reader took the
    // datagram first.
    if (!WaitReadable(FFd.Get(), timeoutMs))
        return -1;
    return TryReceiveFrom(buffer, size, source);
}

int TUdpSocket::TryReceiveFrom(void* buffer, size_t size, TUdpSource* source)
{
    if (!FFd.Valid())
        RaiseSocketError(ENOTCONN);
    sockaddr_in from{};
    iovec iov{buffer, size};
    // Room for exactly one in_pktinfo message, aligned for the CMSG macros.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_TRUNC reports the datagram's real size, so an oversized one is seen as such.
        n = ::recvmsg(FFd.Get(), &msg, MSG_TRUNC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;  // nothing waiting, or another reader took it
        RaiseSocketError(errno);
    }
    if (source) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        source->PeerIP = text;
        source->PeerAddress = from.sin_addr.s_addr;
        source->PeerPort = ntohs(from.sin_port);
        // Reset first, so a datagram without packet info reports an unknown interface and
        // destination.
        source->IfIndex = 0;
        source->DestAddress = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                source->IfIndex = info.ipi_ifindex;
                source->DestAddress = info.ipi_addr.s_addr;
            }
        }
    }
    // Because of MSG_TRUNC this is the datagram's real length. A 2000-byte datagram read into a
    // 1500-byte buffer returns 2000, with 1500 bytes stored.
    return static_cast<int>(n);
}

int InterfaceIndexOf(const std::string& ip)
{
    uint32_t address;
    if (!ParseSocketAddress(ip, address))
        return 0;
    int index = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    // Stops at the first interface holding the address. The result stays 0 if if_nametoindex
    // fails.
    for (ifaddrs* it = list; it && !index; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == address)
            index = static_cast<int>(if_nametoindex(it->ifa_name));
    }
    freeifaddrs(list);
    return index;
}

}  // namespace zel
