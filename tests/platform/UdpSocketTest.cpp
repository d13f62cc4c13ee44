// The UDP socket: real datagram sizes, port ranges, and waits that keep the GUI alive.
#include "platform/UdpSocket.h"
#include "tests/common/GuiApp.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace zel;

TEST(UdpSocket, ReportsTheRealSizeAndTheSender)
{
    TUdpSocket receiver;
    receiver.Bind("127.0.0.1", 0);
    TUdpSocket sender;
    sender.Bind("127.0.0.1", 0);
    const std::vector<char> big(77, 'x');
    // The datagram is 77 bytes and the buffer only 76.
    sender.SendTo("127.0.0.1", receiver.LocalPort(), big.data(), big.size());
    char buffer[76];
    TUdpSource source;
    // ReceiveFrom returns the datagram's whole size, 77, rather than the 76 bytes copied, and
    // fills in the sender's address and port.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, 1000, &source), 77);  // not cut to 76
    EXPECT_EQ(source.PeerIP, "127.0.0.1");
    EXPECT_EQ(source.PeerPort, sender.LocalPort());
    // With nothing left to read, the receive gives -1 after its 50 ms wait.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, 50), -1);
    // Text that is no address makes SendTo throw ESocketError.
    EXPECT_THROW(sender.SendTo("no address", 1, buffer, 1), ESocketError);
}

TEST(UdpSocket, BindsTheFirstFreePortOfARange)
{
    TUdpSocket first;
    first.Bind("", 0);
    const uint16_t taken = first.LocalPort();
    TUdpSocket second;
    // The range runs from taken to taken + 1, and taken is busy, so Bind goes on to the next port.
    second.Bind("", 0, taken, static_cast<uint16_t>(taken + 1));
    EXPECT_EQ(second.LocalPort(), taken + 1);
    TUdpSocket third;
    try {
        // A range holding only the busy port fails with EADDRINUSE, and what() carries the
        // system's text for that code.
        third.Bind("", 0, taken, taken);
        ADD_FAILURE() << "bound a taken port";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), EADDRINUSE);
        EXPECT_STREQ(e.what(), "Address already in use");
    }
}

TEST(GuiUdpSocket, WaitOnTheGuiThreadKeepsEventsFlowing)
{
    zeltest::GuiApp();
    TUdpSocket socket;
    socket.Bind("127.0.0.1", 0);
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    char buffer[8];
    // No datagram comes, so the 300 ms wait times out. The 20 ms timer still fires, because the
    // wait runs the GUI events.
    EXPECT_EQ(socket.ReceiveFrom(buffer, sizeof buffer, 300), -1);
    EXPECT_TRUE(fired);
}
