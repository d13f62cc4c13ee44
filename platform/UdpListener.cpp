#include "platform/UdpListener.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>

namespace zel {

namespace {

constexpr size_t MAX_DATAGRAM = 65536;
constexpr int RECEIVE_BUFFER_BYTES = 1 << 20;

}  // namespace

TUdpListener::~TUdpListener()
{
    Deactivate();
}

void TUdpListener::Activate(const std::string& acceptIP, uint16_t port, bool broadcast)
{
    Deactivate();
    FAcceptAddress = 0;
    FAcceptIf = 0;
    if (!acceptIP.empty() && acceptIP != "0.0.0.0") {
        if (!ParseSocketAddress(acceptIP, FAcceptAddress))
            RaiseSocketError(EINVAL);
        FAcceptIf = InterfaceIndexOf(acceptIP);
        if (FAcceptIf == 0)
            RaiseSocketError(EADDRNOTAVAIL);
    }
    try {
        FSocket.Close();
        FSocket.SetBroadcast(broadcast);
        FSocket.EnablePacketInfo();
        FSocket.Bind("", port);
        // Room for a burst of datagrams while the listener answers the ones before (many
        // clients may search at the same moment); best effort, the system may give less.
        const int room = RECEIVE_BUFFER_BYTES;
        ::setsockopt(FSocket.Handle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    } catch (...) {
        FSocket.Close();
        throw;
    }
    FBuffer.assign(MAX_DATAGRAM, 0);
    FStop.Reset();
    FActive = true;
    if (!FThread.Start([this] { Run(); })) {
        FActive = false;
        FSocket.Close();
        RaiseSocketError(EAGAIN);
    }
}

void TUdpListener::Deactivate()
{
    if (FThread.Joinable()) {
        FStop.Set();
        FThread.Join();
    }
    FActive = false;
    FSocket.Close();
    FStop.Reset();
}

void TUdpListener::SendTo(const std::string& ip, uint16_t port, const void* data, size_t size)
{
    if (!FSocket.Allocated())
        RaiseSocketError(ENOTCONN);
    FSocket.SendTo(ip, port, data, size);
}

bool TUdpListener::Accepts(const TUdpSource& source) const
{
    return FAcceptAddress == 0 || source.IfIndex == FAcceptIf || source.DestAddress == FAcceptAddress;
}

void TUdpListener::Run()
{
    for (;;) {
        pollfd fds[2] = {{FStop.Handle(), POLLIN, 0}, {FSocket.Handle(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[0].revents & POLLIN))
            return;
        if (!(fds[1].revents & (POLLIN | POLLERR)))
            continue;
        try {
            TUdpSource source;
            const int size = FSocket.ReceiveFrom(FBuffer.data(), FBuffer.size(), 0, &source);
            if (size >= 0 && Accepts(source) && FHandler)
                FHandler(FBuffer.data(), size, source);
        } catch (const std::exception& e) {
            if (FErrorHandler)
                FErrorHandler(e.what());
        } catch (...) {
            if (FErrorHandler)
                FErrorHandler("Unknown error");
        }
    }
}

}  // namespace zel
