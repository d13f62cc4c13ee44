// The discovery server on the test network, spoken to by a raw socket in the peer namespace.
#include "netlib/uARPd.h"
#include "tests/common/NetSandbox.h"
#include "tests/netlib/ArpTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace zel;
using namespace arptest;
using zeltest::BROADCAST_IP;
using zeltest::LOCAL_IP;
using zeltest::PEER_IP;

namespace {

const uint32_t FOREIGN_PID = 4242;

class NetArpServer : public ::testing::Test {
protected:
    void SetUp() override { zeltest::Network(); }

    std::unique_ptr<TArpServer> MakeServer(uint32_t mask = static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK),
                                           const std::string& listenIP = LOCAL_IP)
    {
        auto server = std::make_unique<TArpServer>();
        server->SetOnTrace(Trace.Sink());
        server->SetOnError(Errors.Sink());
        server->SetArpMask(mask);
        if (!listenIP.empty())
            server->SetListenIP(listenIP);
        server->RegisterName("ZELMASTER", LOCAL_IP, 32095);
        return server;
    }

    std::unique_ptr<TArpServer> StartServer(uint32_t mask = static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK),
                                            const std::string& listenIP = LOCAL_IP)
    {
        auto server = MakeServer(mask, listenIP);
        EXPECT_TRUE(server->StartArpServer()) << (Errors.Count() ? Errors.Lines()[0] : "");
        Trace.Clear();
        return server;
    }

    // The lines traced after the datagram was sent, once n of them have come.
    std::vector<std::string> TracedLines(size_t n)
    {
        for (int i = 0; i < 200 && Trace.Count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and nothing more
        std::vector<std::string> lines = Trace.Lines();
        Trace.Clear();
        return lines;
    }

    TLogCatcher Trace;
    TLogCatcher Errors;
};

}  // namespace

TEST_F(NetArpServer, AnswersAForeignPeerByteForByte)
{
    auto server = StartServer();
    auto peer = PeerSocket();
    const std::string from = std::string(PEER_IP) + ":" + std::to_string(peer->Port());
    const std::string received = "Received from " + from + " PID4242 ";
    const uint32_t me = static_cast<uint32_t>(::getpid());
    TReceived got;

    // The question for the server, unicast and as the directed broadcast.
    for (const char* to : {LOCAL_IP, BROADCAST_IP}) {
        peer->SendTo(to, 32097, Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097));
        ASSERT_TRUE(peer->Receive(got, 2000)) << to;
        EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpIsServer, LOCAL_IP, 32097))) << to;
        EXPECT_EQ(got.From, std::string(LOCAL_IP) + ":32097");
        EXPECT_EQ(TracedLines(3), (std::vector<std::string>{received, ">WhoIs ZEL? ", "<192.168.77.1:32097 is ZEL "}));
    }

    // A registered name, asked in another letter case.
    peer->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpWhoIsName, "zelmaster", 32097));
    ASSERT_TRUE(peer->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpIsAt, LOCAL_IP, 32097, LOCAL_IP, 32095)));
    EXPECT_EQ(TracedLines(3),
              (std::vector<std::string>{received, ">WhoIs zelmaster? ", "<zelmaster is at 192.168.77.1:32095"}));

    // An unregistered name.
    peer->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpWhoIsName, "NOBODY", 32097));
    ASSERT_TRUE(peer->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpNotFound, LOCAL_IP, 32097)));
    EXPECT_EQ(TracedLines(3), (std::vector<std::string>{received, ">WhoIs NOBODY? ", "<NOBODY not found"}));

    // A name longer than the name field runs on over the following fields.
    const std::string longName = "A-NAME-OF-FORTY-CHARACTERS-0123456789012";
    server->RegisterName(longName, "192.168.77.9", 7);
    TBytes query = Wire(FOREIGN_PID, arpWhoIsName, "", 0);
    std::copy(longName.begin(), longName.end(), query.begin() + 20);
    peer->SendTo(LOCAL_IP, 32097, query);
    ASSERT_TRUE(peer->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpIsAt, LOCAL_IP, 32097, "192.168.77.9", 7)));

    // An acknowledgement is noted, not answered.
    Trace.WaitQuiet(50, 1000);
    Trace.Clear();
    peer->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpAck, PEER_IP, 32097));
    EXPECT_EQ(TracedLines(2), (std::vector<std::string>{received, ">ACK "}));
    EXPECT_FALSE(peer->Receive(got, 300));
    EXPECT_EQ(Errors.Count(), 0u);
}

TEST_F(NetArpServer, ForeignDatagramsAreTracedAndNeverAnswered)
{
    auto server = StartServer();
    auto peer = PeerSocket();
    const std::string from = std::string(PEER_IP) + ":" + std::to_string(peer->Port());
    const TBytes good = Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097);
    TBytes wrongSignature = good;
    wrongSignature[3] = 'X';
    struct Case {
        const char* what;
        TBytes data;
        std::vector<std::string> lines;
    } cases[] = {
        {"75 bytes", TBytes(good.begin(), good.end() - 1), {"Block invalid!"}},
        {"77 bytes",
         [&] {
             TBytes b = good;
             b.push_back(0);
             return b;
         }(),
         {"Block invalid!"}},
        {"empty", TBytes(), {"Block invalid!"}},
        {"wrong signature", wrongSignature, {"Signum invalid!"}},
        {"own process", Wire(static_cast<uint32_t>(::getpid()), arpWhoIsServer, PEER_IP, 32097), {"Self receive!!"}},
        {"unknown code",
         Wire(FOREIGN_PID, 0x00123456, PEER_IP, 32097),
         {"Received from " + from + " PID4242 ", "Did not understand 0x123456"}},
        {"not-found code",
         Wire(FOREIGN_PID, arpNotFound, PEER_IP, 32097),
         {"Received from " + from + " PID4242 ", "Did not understand 0x2"}},
    };
    for (const Case& c : cases) {
        peer->SendTo(LOCAL_IP, 32097, c.data);
        EXPECT_EQ(TracedLines(c.lines.size()), c.lines) << c.what;
    }
    TReceived got;
    EXPECT_FALSE(peer->Receive(got, 300)) << Hex(got.Data);
}

TEST_F(NetArpServer, OutOfScopeSendersAreNotAnswered)
{
    auto peer = PeerSocket();
    const std::string from = std::string(PEER_IP) + ":" + std::to_string(peer->Port());
    // 255.255.255.255 puts the peer outside; 0 puts everybody outside.
    for (const uint32_t mask : {0xFFFFFFFFu, 0u}) {
        auto server = StartServer(mask);
        peer->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097));
        EXPECT_EQ(TracedLines(1), std::vector<std::string>{"Out of scope receive " + from}) << mask;
        TReceived got;
        EXPECT_FALSE(peer->Receive(got, 300)) << mask;
    }
}

TEST_F(NetArpServer, KeepsAnsweringAfterRandomDatagrams)
{
    auto server = StartServer();
    auto peer = PeerSocket();
    std::mt19937 random(20240611);
    const uint32_t codes[] = {arpAck, arpNotFound, arpWhoIsServer, arpWhoIsName, arpIsServer, arpIsAt, 0, 0xFFFFFFFF};
    for (int i = 0; i < 10000; ++i) {
        TBytes data;
        switch (random() % 3) {
        case 0:  // any size, any content
            data.resize(random() % 160);
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(random());
            break;
        case 1:  // the right size and signature, the rest at random
            data.resize(76);
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(random());
            std::copy_n("BCST", 4, data.begin());
            break;
        default:  // a well-formed record with a random code and name
            data = Wire(static_cast<uint32_t>(random()), codes[random() % 8], "", 32097);
            const size_t nameEnd = 20 + random() % 57;
            for (size_t k = 20; k < nameEnd; ++k)
                data[k] = static_cast<uint8_t>(random());
            break;
        }
        peer->SendTo((i % 10) ? LOCAL_IP : BROADCAST_IP, 32097, data);
    }
    Trace.WaitQuiet(300, 20000);
    TReceived got;
    while (peer->Receive(got, 50)) {
    }

    auto asker = PeerSocket();
    asker->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpWhoIsName, "ZELMASTER", 32097));
    ASSERT_TRUE(asker->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(static_cast<uint32_t>(::getpid()), arpIsAt, LOCAL_IP, 32097, LOCAL_IP, 32095)));
    EXPECT_TRUE(server->Active());
}

TEST_F(NetArpServer, ReportsATakenPort)
{
    TRawUdp blocker(32097);
    ASSERT_FALSE(blocker.BindError());
    auto server = MakeServer();
    EXPECT_FALSE(server->StartArpServer());
    EXPECT_FALSE(server->Active());
    ASSERT_EQ(Errors.Count(), 1u);
    EXPECT_EQ(Errors.Lines()[0], "Could not bind to port 32097\r\nAddress already in use");
}

TEST_F(NetArpServer, HearsOnlyTheInterfaceOfItsListenAddress)
{
    // Listening on the loopback address, the server does not hear the test network.
    auto server = StartServer(static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK), "127.0.0.1");
    auto peer = PeerSocket();
    for (const char* to : {LOCAL_IP, BROADCAST_IP})
        peer->SendTo(to, 32097, Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097));
    TReceived got;
    EXPECT_FALSE(peer->Receive(got, 300));
    EXPECT_EQ(Trace.Count(), 0u);

    TRawUdp local;
    local.SendTo("127.0.0.1", 32097, Wire(FOREIGN_PID, arpWhoIsServer, "127.0.0.1", 32097));
    ASSERT_TRUE(local.Receive(got, 2000));
    // The answer names the address the server listens on, not the machine's first one.
    EXPECT_EQ(Hex(got.Data), Hex(Wire(static_cast<uint32_t>(::getpid()), arpIsServer, "127.0.0.1", 32097)));
    EXPECT_EQ(got.From, "127.0.0.1:32097");
}

// Thousands of clients searching at the same moment: every question is answered, none is
// lost while the server answers the ones before it.
TEST_F(NetArpServer, AnswersABurstOfTenThousandClients)
{
    auto server = StartServer();
    constexpr int sockets = 100;
    constexpr int queries = 100;  // each
    std::vector<std::unique_ptr<TRawUdp>> clients;
    for (int i = 0; i < sockets; ++i)
        clients.push_back(PeerSocket());
    const TBytes query = Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097);
    for (int q = 0; q < queries; ++q) {
        for (auto& client : clients)
            client->SendTo(LOCAL_IP, 32097, query);
    }
    int answered = 0;
    int patience = 10000;  // ms; once an answer is missing, the rest are only counted
    for (auto& client : clients) {
        TReceived got;
        for (int q = 0; q < queries; ++q) {
            if (!client->Receive(got, patience)) {
                patience = 50;
                break;
            }
            answered += got.Data.size() == 76 && got.Data[12] == 0x01 && got.Data[14] == 0x11;
        }
    }
    EXPECT_EQ(answered, sockets * queries);
}

// Junk at the server's port at 24,000 datagrams a second: real questions are still answered
// within a client's time-out.
TEST_F(NetArpServer, AnswersThroughAFloodOfJunk)
{
    auto server = StartServer();
    auto flooder = PeerSocket();
    auto asker = PeerSocket();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::mt19937 random(20240613);
        TBytes junk(76);
        for (int round = 0; round < 2000 && !stop.load(); ++round) {  // at most 20 s
            for (int i = 0; i < 240; ++i) {
                for (uint8_t& b : junk)
                    b = static_cast<uint8_t>(random());
                flooder->SendTo(LOCAL_IP, 32097, junk);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is on
    int answered = 0;
    for (int q = 0; q < 10; ++q) {
        asker->SendTo(LOCAL_IP, 32097, Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097));
        TReceived got;
        answered += asker->Receive(got, 1000);
    }
    stop = true;
    flood.join();
    EXPECT_EQ(answered, 10);
}

// A forged sender address that is a broadcast or a network address would turn the answer
// into a broadcast to every host (or into nothing), and port 0 takes nothing: such a
// question is never answered, and its one trace line names the sender (a trace line, so a
// flood of them stays within the host's limits for traces).
TEST_F(NetArpServer, NeverAnswersABroadcastNetworkOrPortZeroSender)
{
    auto server = StartServer();
    auto everybody = PeerSocket(32096);  // what every client of the network would hear
    ASSERT_FALSE(everybody->BindError());
    const TBytes query = Wire(FOREIGN_PID, arpWhoIsServer, PEER_IP, 32097);
    const std::pair<const char*, uint16_t> senders[] = {{BROADCAST_IP, 32096}, {"192.168.77.0", 32096}, {PEER_IP, 0}};
    for (const auto& [sender, port] : senders) {
        SendForged(sender, port, LOCAL_IP, 32097, query);
        EXPECT_EQ(TracedLines(1),
                  std::vector<std::string>{std::string("Invalid sender ") + sender + ":" + std::to_string(port)});
    }
    EXPECT_EQ(Errors.Count(), 0u) << Errors.Lines()[0];
    TReceived got;
    EXPECT_FALSE(everybody->Receive(got, 300)) << got.From << " " << got.Dest;
    // A host's question with the same forged header is answered.
    SendForged(PEER_IP, 32096, LOCAL_IP, 32097, query);
    ASSERT_TRUE(everybody->Receive(got, 2000));
    EXPECT_EQ(got.Dest, PEER_IP);
}
