// Discovery between two programs: a client or a second server runs in a child process in
// the peer namespace (discovery tells programs apart by their process id).
#include "netlib/uARPd.h"
#include "platform/Tick.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/PeerProcess.h"
#include "tests/netlib/ArpTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zel;
using namespace arptest;
using zeltest::LOCAL_IP;
using zeltest::PEER_IP;
using zeltest::TPeerChannel;
using zeltest::TPeerProcess;

namespace {

// Fixture for two-process discovery tests. SetUp brings up the test network before each test.
// Trace and Errors collect what a server started by StartServer reports.
class NetArpDiscovery : public ::testing::Test {
protected:
    void SetUp() override { zeltest::Network(); }

    // The trace and error sinks are attached before StartArpServer so lines written during the
    // start are caught. A failed start is recorded as a test failure, but the server is still
    // returned.
    std::unique_ptr<TArpServer> StartServer()
    {
        auto server = std::make_unique<TArpServer>();
        server->SetOnTrace(Trace.Sink());
        server->SetOnError(Errors.Sink());
        server->SetListenIP(LOCAL_IP);
        server->RegisterName("ZELMASTER", LOCAL_IP, 32095);
        EXPECT_TRUE(server->StartArpServer());
        return server;
    }

    static std::string Line(TPeerProcess& peer)
    {
        std::string line;
        // Waits up to 10 s for one line from the child. On time-out it yields "(no line)", so the
        // expectations below fail with readable text instead of an empty string.
        return peer.Channel().ReadLine(line, 10000) ? line : "(no line)";
    }

    TLogCatcher Trace;
    TLogCatcher Errors;
};

// The child is forked before the test starts threads of its own; it waits for the word.
bool AwaitGo(TPeerChannel& channel)
{
    std::string line;
    // Any line other than exactly "go", or none within 20 s, makes the child give up; the child
    // then exits with code 3.
    return channel.ReadLine(line, 20000) && line == "go";
}

// One query of the child's client, reported as "result host port elapsed-ms".
std::string Report(TArpClient& client, uint32_t command, TArpRecord& record)
{
    // Only the Resolve call is timed. A server search reports the record's name field and Port. A
    // name query reports RegHost, read with strnlen because the 16-byte field need not end in a
    // NUL, and RegPort.
    const uint32_t start = GetTickCount();
    const int result = client.Resolve(command, &record);
    std::ostringstream out;
    out << result << " "
        << (command == arpResolveServer ? ArpRecordName(record)
                                        : std::string(record.RegHost, strnlen(record.RegHost, 16)))
        << " " << (command == arpResolveServer ? record.Port : record.RegPort) << " " << TicksSince(start);
    return out.str();
}

}  // namespace

TEST_F(NetArpDiscovery, ClientFindsTheServerInTheOtherNamespace)
{
    // Child exit codes: 3 when "go" never came, 1 or 2 when the first or second StartClient
    // failed, and 0 after all four report lines were written.
    TPeerProcess peer([](TPeerChannel& channel) {
        if (!AwaitGo(channel))
            return 3;
        TArpClient client;
        if (!client.StartClient(true))
            return 1;
        TArpRecord record{};
        channel.WriteLine(Report(client, arpResolveServer, record));
        // Reuses the record that holds the found server and overwrites it with the name being
        // asked.
        SetArpQueryName(record, "ZELMASTER");
        channel.WriteLine(Report(client, arpResolveName, record));
        TArpRecord unknown{};
        SetArpQueryName(unknown, "NOSUCHNAME");
        channel.WriteLine(Report(client, arpResolveName, unknown));
        // A new search after a successful one broadcasts again and finds the server again.
        if (!client.StartClient(true))
            return 2;
        channel.WriteLine(Report(client, arpResolveServer, record));
        return 0;
    });
    // Taken before the server starts; it builds the expected "Received from … PID" trace line
    // below.
    const pid_t childPid = peer.Pid();
    auto server = StartServer();
    peer.Channel().WriteLine("go");
    const std::string server1 = Line(peer);
    // The elapsed-ms field is cut off at the last space, so only result, host and port are
    // compared. A server search returns the discovery port 32097, and the name query returns the
    // registered 32095.
    EXPECT_EQ(server1.substr(0, server1.rfind(' ')), "0 192.168.77.1 32097");
    const std::string name = Line(peer);
    EXPECT_EQ(name.substr(0, name.rfind(' ')), "0 192.168.77.1 32095");
    const std::string missing = Line(peer);
    // An unknown name gives result 1, and this test requires the failed query to take at least 950
    // ms and less than 2500 ms.
    ASSERT_EQ(missing.substr(0, 2), "1 ");
    const int elapsed = std::stoi(missing.substr(missing.rfind(' ') + 1));
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 2500);
    const std::string server2 = Line(peer);
    EXPECT_EQ(server2.substr(0, server2.rfind(' ')), "0 192.168.77.1 32097");
    EXPECT_EQ(peer.Wait(5000), 0);

    // The server saw the client's process and answered each question.
    const std::string received = "Received from 192.168.77.2:32096 PID" + std::to_string(childPid) + " ";
    // Lets the server's trace settle before the lines are counted.
    Trace.WaitQuiet(100, 2000);
    const std::vector<std::string> lines = Trace.Lines();
    auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
    EXPECT_EQ(count("<192.168.77.1:32097 is ZEL "), 2);
    EXPECT_EQ(count("<ZELMASTER is at 192.168.77.1:32095"), 1);
    EXPECT_EQ(count("<NOSUCHNAME not found"), 1);
    EXPECT_EQ(count(">ACK "), 3);
    EXPECT_EQ(count(received), 7);
    EXPECT_EQ(Errors.Count(), 0u);
}

TEST_F(NetArpDiscovery, ClientWithScopeMaskZeroFindsNothing)
{
    TPeerProcess peer([](TPeerChannel& channel) {
        if (!AwaitGo(channel))
            return 3;
        TArpClient client;
        // With mask 0 no address is in scope, so the client takes no answer. The search then fails
        // after the same wait as an unknown name, even though the server answered (see the last
        // check).
        client.SetArpMask(0);
        if (!client.StartClient(true))
            return 1;
        TArpRecord record{};
        channel.WriteLine(Report(client, arpResolveServer, record));
        return 0;
    });
    auto server = StartServer();
    peer.Channel().WriteLine("go");
    const std::string line = Line(peer);
    ASSERT_EQ(line.substr(0, 2), "1 ") << line;
    const int elapsed = std::stoi(line.substr(line.rfind(' ') + 1));
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 2500);
    EXPECT_EQ(peer.Wait(5000), 0);
    EXPECT_TRUE(Trace.Contains("<192.168.77.1:32097 is ZEL "));  // answered, but not taken
}

TEST_F(NetArpDiscovery, SecondServerInTheScopeRefusesToStart)
{
    TPeerProcess first([](TPeerChannel& channel) {
        // This server has no listen address, trace or error sink set. It only has to be running
        // while the test tries a second one.
        TArpServer server;
        if (!server.StartArpServer())
            return 1;
        channel.WriteLine("ready");
        std::string line;
        channel.ReadLine(line, 20000);  // until the test is done with it
        return 0;
    });
    // Waiting for "ready" makes sure the first server is up before the second is tried.
    ASSERT_EQ(Line(first), "ready");

    TArpServer second;
    second.SetOnError(Errors.Sink());
    second.SetListenIP(LOCAL_IP);
    // The start fails because another server answers within the masked scope. The single error
    // line names that server's address, 192.168.77.2.
    EXPECT_FALSE(second.StartArpServer());
    EXPECT_FALSE(second.Active());
    ASSERT_EQ(Errors.Count(), 1u);
    EXPECT_EQ(
        Errors.Lines()[0],
        "This must be the only server in the masked network space !\r\nStop the server >192.168.77.2< to start this "
        "one!");

    // Once the first server is gone, the second one starts.
    first.Channel().WriteLine("quit");
    EXPECT_EQ(first.Wait(5000), 0);
    // The same object that failed to start can start once the scope is free.
    EXPECT_TRUE(second.StartArpServer());
    EXPECT_TRUE(second.Active());
}
