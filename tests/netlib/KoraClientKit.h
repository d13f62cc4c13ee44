// Helpers of the client-object tests, which use KORA as a host would: the library loaded
// with dlopen, client objects from its export, a server object in a host program of its
// own in the peer namespace, and a scripted TCP server that greets like one.
#pragma once

#include "platform/ComBase.h"
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"
#include "tests/netlib/ArpTestSupport.h"
#include "tests/netlib/NetTestKit.h"

#include "include/KORA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

constexpr int KORA_PORT = 32095;

// The library of this build, loaded once per test program.
TKoraLibrary& Kora();

// A new client object from the export, with its one reference in the holder.
zel::ComPtr<IVantClient> NewClient();

// The user name the client logs in with.
std::string LoginUser();

// The text of a BSTR out-argument.
std::string OutText(const std::function<void(BSTR*)>& get);

// A TCP server (on 127.0.0.1 unless told otherwise) that greets each client and serves it
// on a thread of its own: it answers each command line with what answer returns (login
// lines come with their block, which is read first). Without arguments it greets and
// answers like the real server with a heartbeat cycle of 300 s.
class TGreetingServer {
public:
    using TAnswer = std::function<std::string(const std::string& line)>;
    TGreetingServer();
    TGreetingServer(std::string greeting, TAnswer answer, const std::string& ip = "127.0.0.1", int port = 0);
    ~TGreetingServer();
    TGreetingServer(const TGreetingServer&) = delete;
    TGreetingServer& operator=(const TGreetingServer&) = delete;

    int Port() const { return FPort; }
    // The lines of every session so far.
    std::vector<std::string> Lines() const;
    // Connections accepted so far, refused ones included.
    int Connections() const { return FConnections.load(); }
    // Served sessions that the client ended.
    int Closed() const { return FClosed.load(); }
    // The next count connections are closed at once, unserved (failed attempts).
    void Refuse(int count) { FRefuse.store(count); }
    // Every further connection is closed at once.
    void RefuseAll() { Refuse(1 << 30); }

    // The answers of a server that knows the commands; a cycle of 0 leaves the cycle
    // request unanswered.
    static std::string Answer(const std::string& line, uint32_t cycle);

private:
    void Run();
    void Serve(int fd);
    std::string FGreeting;
    TAnswer FAnswer;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRefuse{0};
    std::atomic<int> FConnections{0};
    std::atomic<int> FClosed{0};
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    std::vector<std::thread> FPeers;
    std::thread FThread;
};

// A discovery server played by a plain UDP socket on port 32097 of the peer namespace: it
// answers the question for the server and the one for "ZELMASTER" with the given TCP
// address, as another program would (its records carry a foreign process id).
class TDiscoveryResponder {
public:
    TDiscoveryResponder(const std::string& host, int port);
    ~TDiscoveryResponder();

private:
    void Run();
    std::string FHost;
    int FPort;
    std::unique_ptr<arptest::TRawUdp> FSocket;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Every test of the client object: the library loaded and the test network up.
class KoraClientFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    zel::ComPtr<TRecordingSink> Sink;
    zel::ComPtr<IVantClient> Client;
};

}  // namespace zeltest
