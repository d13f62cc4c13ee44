#include "platform/UdpListener.h"

#include "platform/Guard.h"

#include <poll.h>

#include <cerrno>

namespace zel {

namespace {

constexpr size_t MAX_DATAGRAM = 65536;
// Room for a burst of small datagrams (thousands of clients searching at the same moment)
// while the listener answers the ones before: the system doubles the size asked for and
// charges about 800 bytes for each, so this holds some 20,000.
constexpr int RECEIVE_BUFFER_BYTES = 8 << 20;
// Datagrams taken in one go before the stop event is looked at again.
constexpr int DRAIN_BATCH = 256;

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
        FSocket.SetReceiveBuffer(RECEIVE_BUFFER_BYTES);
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
        // Takes what is waiting, so that a burst costs one wake-up per batch, not one each.
        for (int taken = 0; taken < DRAIN_BATCH && ReceiveOne(); ++taken) {
        }
    }
}

bool TUdpListener::ReceiveOne()
{
    const auto report = [this](const char* what) {
        if (FErrorHandler)
            FErrorHandler(what);
    };
    return Guarded(report, true, [&] {
        TUdpSource source;
        const int size = FSocket.TryReceiveFrom(FBuffer.data(), FBuffer.size(), &source);
        if (size < 0)
            return false;
        if (Accepts(source) && FHandler)
            FHandler(FBuffer.data(), size, source);
        return true;
    });
}

}  // namespace zel
