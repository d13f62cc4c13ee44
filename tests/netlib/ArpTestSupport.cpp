#include "ArpTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        return;
    const int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(FFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    FBindError = ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
}

TRawUdp::~TRawUdp()
{
    if (FFd >= 0)
        ::close(FFd);
}

uint16_t TRawUdp::Port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void TRawUdp::SendTo(const std::string& ip, uint16_t port, const TBytes& data)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    ::sendto(FFd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool TRawUdp::Receive(TReceived& datagram, int timeoutMs)
{
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    uint8_t buffer[2048];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(FFd, &msg, 0);
    if (n < 0)
        return false;
    datagram.Data.assign(buffer, buffer + n);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram.From = std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
    datagram.Dest.clear();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
            datagram.Dest = text;
        }
    }
    return true;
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
    for (const std::string& line : FLines) {
        if (line == text)
            return true;
    }
    return false;
}

bool TLogCatcher::WaitFor(const std::string& text, int timeoutMs) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& line : FLines) {
            if (line == text)
                return true;
        }
        return false;
    });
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
