/*
 * Connect turns Host into dotted IPv4 text and builds the remote address, binding a local one when
 * asked. It then starts a non-blocking connect and waits for writability with PollSocket for up to
 * timeoutMs. Each failure throws ETcpError. On success the socket passes to Attach and OnConnected
 * runs. DoClosed is the closing hook of the base class.
 */
#include "platform/TcpClient.h"

#include "platform/NetInfo.h"
#include "platform/System.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zel {

namespace {

bool ToSockAddr(const std::string& ip, int port, sockaddr_in& sin)
{
    sin = sockaddr_in{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    // An empty address means any; only the local end uses it.
    if (ip.empty()) {
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // inet_pton returns 1 only for valid dotted text, so a name never gets here as an address.
    return inet_pton(AF_INET, ip.c_str(), &sin.sin_addr) == 1;
}

}  // namespace

void TTcpClient::Connect(uint32_t timeoutMs)
{
    if (Connected())
        throw ETcpError("Already connected");
    // This clears a socket whose peer has gone, since Connected has just reported false.
    Close();

    std::string address = Host;
    // A name is looked up, and the result must itself be dotted IPv4 text.
    if (!IsIPv4Text(address) && (!LookupHost(Host, address) || !IsIPv4Text(address)))
        throw ETcpError("Host not found: " + Host);
    sockaddr_in remote;
    if (Port < 0 || Port > 65535 || !ToSockAddr(address, Port, remote))
        throw ETcpError("Invalid address: " + Host);

    TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        throw ETcpError(ErrnoMessage(errno));
    if (!BoundIP.empty() || BoundPort != 0) {
        sockaddr_in local;
        if (!ToSockAddr(BoundIP, BoundPort, local))
            throw ETcpError("Invalid local address: " + BoundIP);
        const int one = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw ETcpError("Could not bind socket: " + ErrnoMessage(errno));
    }
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        // EINPROGRESS means the connect goes on in the background, and writability marks its end.
        if (errno != EINPROGRESS)
            throw ETcpError(ErrnoMessage(errno));
        const int ready = PollSocket(fd.Get(), POLLOUT, timeoutMs);
        if (ready == 0)
            throw ETcpError("Connect timed out");
        // SO_ERROR holds the connect's outcome, such as ECONNREFUSED; 0 means it succeeded.
        int error = 0;
        socklen_t len = sizeof error;
        if (ready < 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            throw ETcpError(ErrnoMessage(errno));
        if (error != 0)
            throw ETcpError(ErrnoMessage(error));
    }
    Attach(std::move(fd));
    if (OnConnected)
        OnConnected();
}

void TTcpClient::DoClosed()
{
    if (OnDisconnected)
        OnDisconnected();
}

}  // namespace zel
