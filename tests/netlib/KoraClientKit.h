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

constexpr int kKoraPort = 32095;

// The library of this build, loaded once per test program.
TKoraLibrary& Kora();

// A new client object from the export, with its one reference in the holder.
zel::ComPtr<IVantClient> NewClient();

// The user name the client logs in with.
std::string LoginUser();

// The text of a BSTR out-argument.
std::string OutText(const std::function<void(BSTR*)>& get);

// A server host in the peer namespace (192.168.77.2), started with the test cycle of 10 s;
// extra arguments follow the defaults and override them. In another namespace (ns) the
// bind address must come with the extra arguments.
std::unique_ptr<THostProcess> StartServerHost(const std::vector<std::string>& extra = {},
                                              const TNetNamespace* ns = nullptr);

// A TCP server (on 127.0.0.1 unless told otherwise) that greets each client, one session
// after the other, then answers each command line with what answer returns (login lines
// come with their block, which is read first).
class TGreetingServer {
public:
    using TAnswer = std::function<std::string(const std::string& line)>;
    TGreetingServer(std::string greeting, TAnswer answer, const std::string& ip = "127.0.0.1", int port = 0);
    ~TGreetingServer();
    int Port() const { return FPort; }
    // The lines of every session so far.
    std::vector<std::string> Lines() const;
    // Sessions the client ended.
    int Closed() const { return FClosed.load(); }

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
    std::atomic<int> FClosed{0};
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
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

// A host's event sink that records the log lines it is told.
class TLogSink : public zel::TComObject<IKORAEvent> {
public:
    struct TLog {
        int32_t Kind;
        std::string Text;
    };

    void ClientListChanged(const char16_t*) override {}
    void LogMessage(int32_t kind, const char16_t* text) override;
    void ConnectRequest(const char16_t*, bool*) override {}
    void PeerConnected(const char16_t*) override {}
    void PeerDisconnected() override {}

    std::vector<TLog> Logs() const;
    bool HasLog(int32_t kind, const std::string& text) const;
    void ClearRecords();

private:
    ~TLogSink() override = default;
    mutable std::mutex FLock;
    std::vector<TLog> FLogs;
};

// Every test of the client object: the library loaded and the test network up.
class KoraClientFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    zel::ComPtr<TLogSink> Sink;
    zel::ComPtr<IVantClient> Client;
};

}  // namespace zeltest
