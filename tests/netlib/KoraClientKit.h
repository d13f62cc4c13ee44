// Helpers of the client-object tests, which use KORA as a host would: the library loaded
// with dlopen, client objects from its export, a server object in a host program of its
// own in the peer namespace, and a discovery server played by a plain socket.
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
