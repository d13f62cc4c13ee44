// The test sandbox itself: the private namespace, the veth pair and the peer namespace.
#include "tests/common/GuiApp.h"
#include "tests/common/NetSandbox.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each socket is bound to INADDR_ANY on the given port, and port 0 lets the system pick one. The
// broadcast flag sets SO_BROADCAST, without which the kernel refuses a sendto to a broadcast
// address. Callers check only that the descriptor is not negative.
int UdpSocket(uint16_t port, bool broadcast)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast)
        ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

}  // namespace

TEST(NetSandbox, OnlyTheTestInterfacesAreVisible)
{
    // Network() is called first, so that the sandbox network exists before ip lists the links.
    zeltest::Network();
    const std::string links = zeltest::CommandOutput({"ip", "-o", "link"});
    EXPECT_NE(links.find("lo:"), std::string::npos);
    EXPECT_NE(links.find("zv0"), std::string::npos);
    // Seeing lo and zv0 but no eth0 shows that the listing comes from the test namespace.
    EXPECT_EQ(links.find("eth0"), std::string::npos) << links;
    // /sys shows this namespace, not the machine's.
    std::ifstream mtu("/sys/class/net/zv0/mtu");
    // The file opens only if zv0's entry is present under /sys/class/net.
    EXPECT_TRUE(mtu.good());
}

TEST(NetSandbox, DirectedBroadcastReachesTheNamespace)
{
    zeltest::TTestNetwork& net = zeltest::Network();
    // The receiver is bound before the peer sends, so the datagram finds a socket on port 32190.
    // Receiving a broadcast needs no SO_BROADCAST.
    const int receiver = UdpSocket(32190, false);
    ASSERT_GE(receiver, 0);
    net.Peer->Run([] {
        // The sender uses any free source port, with SO_BROADCAST on so that sending to
        // BROADCAST_IP is allowed.
        const int sender = UdpSocket(0, true);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(32190);
        inet_pton(AF_INET, zeltest::BROADCAST_IP, &to.sin_addr);
        const char payload[] = "hello";
        // The length is 5 bytes: "hello" without its terminating zero.
        ASSERT_EQ(::sendto(sender, payload, 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
        ::close(sender);
    });
    pollfd p{receiver, POLLIN, 0};
    // A result of 1 means the receiver became readable within 2000 ms; 0 would mean a time-out.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // The buffer is zeroed so that the five received bytes stay a terminated string for
    // EXPECT_STREQ.
    char buffer[16] = {};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_EQ(::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len), 5);
    EXPECT_STREQ(buffer, "hello");
    char fromText[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
    // The source address shows that the datagram came from the peer side and not from a local
    // socket.
    EXPECT_STREQ(fromText, zeltest::PEER_IP);
    ::close(receiver);
}

// Window tests need no display: offscreen unless a platform was chosen (the second run of
// the window tests chooses a real X server).
TEST(GuiSandbox, OpensAWindowOffscreenUnlessAPlatformIsChosen)
{
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // With QT_QPA_PLATFORM set, the platform name must equal it; otherwise GuiApp must have picked
    // offscreen.
    const QString expected = chosen ? QString::fromLatin1(chosen) : QStringLiteral("offscreen");
    zeltest::GuiApp();
    EXPECT_EQ(QGuiApplication::platformName(), expected);
    QLabel label("ZEL");
    label.setObjectName("lbProbe");
    label.show();
    // The offscreen platform also exposes windows, so this wait succeeds without a display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.text(), "ZEL");
}
