// The server object's discovery: a client program in the peer namespace finds the server
// and the name of its TCP listener; a second server in the scope does not start.
#include "netlib/KORA_CCON_Server.h"
#include "netlib/uARPc.h"
#include "tests/common/CommandWire.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/PeerProcess.h"
#include "tests/common/RawPeer.h"
#include "tests/netlib/NetTestKit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zel;
using namespace zeltest;

namespace {

// The returned ComPtr keeps the sink alive for the test's checks after the server holds it.
ComPtr<TRecordingSink> AttachSink(IVantServer* server)
{
    ComPtr<TRecordingSink> sink(new TRecordingSink);
    server->SetEventSink(sink.Get());
    return sink;
}

}  // namespace

TEST(NetServerDiscovery, AClientProgramFindsTheListenerByItsName)
{
    Network();
    // The child waits for "go" so that it resolves only after the server has started. Its exit
    // code tells the failure: 3 for no "go" within 20 s, 1 for no ARP client or server resolve, 2
    // for no name resolve.
    TPeerProcess client([](TPeerChannel& channel) {
        std::string go;
        if (!channel.ReadLine(go, 20000))
            return 3;
        TArpClient arp;
        TArpRecord record{};
        if (!arp.StartClient(true) || arp.Resolve(arpResolveServer, &record) != 0)
            return 1;
        const std::string host = arp.ResolvedHost();
        // Asks the resolved server for the named entry; the answer's RegPort is the TCP listener's
        // port, and the check connects there and reads the greeting.
        SetArpQueryName(record, "ZELMASTER");
        if (arp.Resolve(arpResolveName, &record) != 0)
            return 2;
        TRawPeer peer;
        const bool greeted = peer.Connect(host, static_cast<int>(record.RegPort))
                             && peer.Read(AcceptedGreeting().size()) == AcceptedGreeting();
        // The child reports host, port and whether it was greeted, in one line through the
        // channel.
        channel.WriteLine(host + " " + std::to_string(record.RegPort) + (greeted ? " greeted" : " silent"));
        return 0;
    });

    ComPtr<IVantServer> server(new TVantServer(nullptr));
    auto sink = AttachSink(server.Get());
    server->SetBindAddress(u"192.168.77.1");
    server->SetActive(true);
    ASSERT_EQ(server->GetState(), KORA_SERVER_STARTED);
    EXPECT_TRUE(sink->HasLog(KORA_LOG_LIFECYCLE, "ARP started."));
    EXPECT_TRUE(sink->HasLog(KORA_LOG_LIFECYCLE, "Server bound to IP 192.168.77.1 on port 32095"));

    // Sent only after the server reported itself started.
    client.Channel().WriteLine("go");
    std::string line;
    EXPECT_TRUE(client.Channel().ReadLine(line, 15000));
    EXPECT_EQ(line, "192.168.77.1 32095 greeted");
    EXPECT_EQ(client.Wait(5000), 0);
    EXPECT_TRUE(sink->HasLog(KORA_LOG_TRACE, "Arp <ZELMASTER is at 192.168.77.1:32095"));
    server->SetActive(false);
}

TEST(NetServerDiscovery, ASecondServerInTheScopeDoesNotStart)
{
    Network();
    TPeerProcess first([](TPeerChannel& channel) {
        // This process runs its own ARP server and holds it until "quit", so the server started
        // next finds one already in the scope.
        TArpServer arp;
        if (!arp.StartArpServer())
            return 1;
        channel.WriteLine("ready");
        std::string line;
        channel.ReadLine(line, 20000);
        return 0;
    });
    std::string ready;
    ASSERT_TRUE(first.Channel().ReadLine(ready, 15000));

    ComPtr<IVantServer> server(new TVantServer(nullptr));
    auto sink = AttachSink(server.Get());
    server->SetBindAddress(u"192.168.77.1");
    server->SetActive(true);
    // The server stays inactive and reports that ARP failed, rather than starting without it.
    EXPECT_EQ(server->GetState(), KORA_SERVER_ARP_FAILED);
    EXPECT_FALSE(server->GetActive());
    EXPECT_TRUE(sink->HasLog(KORA_LOG_LIFECYCLE, "Server error: ARP did not start!"));
    EXPECT_TRUE(sink->HasLog(KORA_LOG_WARNING,
                             "Arp This must be the only server in the masked network space !\r\nStop the server "
                             ">192.168.77.2< to start this one!"));
    // Releases the first process only after the checks, so its ARP server is held during them.
    first.Channel().WriteLine("quit");
    EXPECT_EQ(first.Wait(5000), 0);
}
