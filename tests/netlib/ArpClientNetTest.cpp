// The discovery client on the test network, answered by a raw socket in the peer namespace
// that plays the server.
#include "netlib/uARPc.h"
#include "platform/Tick.h"
#include "tests/common/NetSandbox.h"
#include "tests/netlib/ArpTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <memory>
#include <random>

using namespace zel;
using namespace arptest;
using zeltest::BROADCAST_IP;
using zeltest::LOCAL_IP;
using zeltest::PEER_IP;

namespace {

const uint32_t SERVER_PID = 777;

class NetArpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeltest::Network();
        Client.SetOnTrace(Trace.Sink());
        Client.SetOnError(Errors.Sink());
    }

    std::future<int> ResolveAsync(uint32_t command, TArpRecord* record)
    {
        return std::async(std::launch::async, [=, this] { return Client.Resolve(command, record); });
    }

    TArpClient Client;
    TLogCatcher Trace;
    TLogCatcher Errors;
};

TArpRecord NameRecord(const std::string& name)
{
    TArpRecord record{};
    SetArpQueryName(record, name);
    return record;
}

}  // namespace

TEST_F(NetArpClient, SpeaksTheRecordsByteForByte)
{
    auto server = PeerSocket(32097);
    ASSERT_FALSE(server->BindError());
    const uint32_t me = static_cast<uint32_t>(::getpid());
    const std::string clientAt = std::string(LOCAL_IP) + ":32096";
    // Room for the four answers on a busy machine.
    Client.SetQueryTimeout(3000);
    ASSERT_TRUE(Client.StartClient(true));
    EXPECT_EQ(Client.Host(), BROADCAST_IP);
    EXPECT_TRUE(Client.Active());

    TArpRecord answer{};
    auto found = ResolveAsync(arpResolveServer, &answer);
    TReceived got;
    ASSERT_TRUE(server->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpWhoIsServer, LOCAL_IP, 32097)));
    EXPECT_EQ(got.From, clientAt);
    EXPECT_EQ(got.Dest, BROADCAST_IP);
    // Answers the client must pass over: too long, from its own process, out of its scope.
    TBytes tooLong = Wire(SERVER_PID, arpIsServer, PEER_IP, 32097);
    tooLong.push_back(0);
    server->SendTo(LOCAL_IP, 32096, tooLong);
    server->SendTo(LOCAL_IP, 32096, Wire(me, arpIsServer, PEER_IP, 32097));
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsServer, "10.1.1.1", 32097));
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsServer, PEER_IP, 32097));
    // The acknowledgement still goes to the broadcast address.
    ASSERT_TRUE(server->Receive(got, 3000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpAck, LOCAL_IP, 32097)));
    EXPECT_EQ(got.Dest, BROADCAST_IP);
    ASSERT_EQ(found.get(), 0);
    EXPECT_EQ(Hex(TBytes(answer.Bytes(), answer.Bytes() + 76)), Hex(Wire(SERVER_PID, arpIsServer, PEER_IP, 32097)));
    EXPECT_EQ(Client.ResolvedHost(), PEER_IP);
    EXPECT_EQ(Client.ResolvedPort(), 32097);
    EXPECT_EQ(Client.Host(), PEER_IP);
    EXPECT_FALSE(Client.BroadcastEnabled());

    // The name query goes to the server alone.
    TArpRecord named = NameRecord("ZELMASTER");
    found = ResolveAsync(arpResolveName, &named);
    ASSERT_TRUE(server->Receive(got, 2000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpWhoIsName, "ZELMASTER", 32097)));
    EXPECT_EQ(got.Dest, PEER_IP);
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsAt, PEER_IP, 32097, PEER_IP, 32095));
    ASSERT_TRUE(server->Receive(got, 3000));
    EXPECT_EQ(Hex(got.Data), Hex(Wire(me, arpAck, LOCAL_IP, 32097)));
    EXPECT_EQ(got.Dest, PEER_IP);
    ASSERT_EQ(found.get(), 0);
    EXPECT_EQ(std::string(named.RegHost), PEER_IP);
    EXPECT_EQ(named.RegPort, 32095u);

    const std::vector<std::string> expected = {"Client started",
                                               "Resolve ZEL...",
                                               "OK ",
                                               "Received from 192.168.77.2:32097<ACK ",
                                               "Resolve...",
                                               "OK ",
                                               "Received from 192.168.77.2:32097<ACK "};
    EXPECT_EQ(Trace.Lines(), expected);
    EXPECT_EQ(Errors.Count(), 0u);
}

TEST_F(NetArpClient, NotFoundAndMaskZeroEndAsTimeOuts)
{
    auto server = PeerSocket(32097);
    ASSERT_TRUE(Client.StartClient(true));
    TReceived got;

    // The server does not know the name: its not-found answer is no end, the time-out is.
    TArpRecord answer{};
    auto found = ResolveAsync(arpResolveServer, &answer);
    ASSERT_TRUE(server->Receive(got, 2000));
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsServer, PEER_IP, 32097));
    ASSERT_EQ(found.get(), 0);
    ASSERT_TRUE(server->Receive(got, 2000));  // the acknowledgement

    TArpRecord named = NameRecord("UNKNOWN");
    uint32_t start = GetTickCount();
    found = ResolveAsync(arpResolveName, &named);
    ASSERT_TRUE(server->Receive(got, 2000));
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpNotFound, PEER_IP, 32097));
    EXPECT_EQ(found.get(), 1);
    uint32_t elapsed = TicksSince(start);
    EXPECT_GE(elapsed, 950u);
    EXPECT_LT(elapsed, 2500u);
    EXPECT_EQ(std::string(named.Name), "UNKNOWN");  // the caller's record stays as it was

    // With a scope mask of 0 no answer is in scope.
    Client.SetArpMask(0);
    ASSERT_TRUE(Client.StartClient(true));
    EXPECT_TRUE(Client.BroadcastEnabled());
    start = GetTickCount();
    found = ResolveAsync(arpResolveServer, &answer);
    ASSERT_TRUE(server->Receive(got, 2000));
    EXPECT_EQ(got.Dest, BROADCAST_IP);  // searching anew broadcasts again
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsServer, PEER_IP, 32097));
    EXPECT_EQ(found.get(), 1);
    elapsed = TicksSince(start);
    EXPECT_GE(elapsed, 950u);
    EXPECT_LT(elapsed, 2500u);
}

// A burst of foreign datagrams waits at the client's port when it asks: the answer behind
// them is found within the query's time-out.
TEST_F(NetArpClient, FindsTheAnswerBehindABurstAtItsPort)
{
    auto server = PeerSocket(32097);
    auto flooder = PeerSocket();
    ASSERT_TRUE(Client.StartClient(true));
    std::mt19937 random(20240612);
    for (int i = 0; i < 10000; ++i) {
        TBytes junk(76);
        for (uint8_t& b : junk)
            b = static_cast<uint8_t>(random());
        // Every other one a well-formed record of the server that is no answer to the question.
        flooder->SendTo(LOCAL_IP, 32096, i % 2 ? junk : Wire(SERVER_PID, i % 4 ? arpAck : arpNotFound, PEER_IP, 32097));
    }
    TArpRecord answer{};
    auto found = ResolveAsync(arpResolveServer, &answer);
    TReceived got;
    ASSERT_TRUE(server->Receive(got, 2000));
    server->SendTo(LOCAL_IP, 32096, Wire(SERVER_PID, arpIsServer, PEER_IP, 32097));
    EXPECT_EQ(found.get(), 0);
    EXPECT_EQ(ArpRecordName(answer), PEER_IP);
}

TEST_F(NetArpClient, BindsOnlyWhenAsked)
{
    zel::TUdpSocket blocker;
    blocker.Bind("", 32096);
    EXPECT_TRUE(Client.StartClient(false));
    EXPECT_TRUE(Client.Active());  // open, but not on the taken port
    EXPECT_FALSE(Client.StartClient(true));
    ASSERT_EQ(Errors.Count(), 1u);
    EXPECT_EQ(Errors.Lines()[0], "Could not bind to port 32096\r\nAddress already in use");

    // A port range binds the first free port of the range.
    Client.SetOwnPort(0);
    Client.SetOwnPortMin(32096);
    Client.SetOwnPortMax(32097);
    EXPECT_TRUE(Client.StartClient(true));
    EXPECT_TRUE(Client.Active());

    EXPECT_EQ(Client.Resolve(0x12345, nullptr), 1);
    EXPECT_EQ(Client.Resolve(arpResolveName, nullptr), 1);
    EXPECT_EQ(Trace.Lines().back(), "Missing parameter!");
}
