// The library's client object: a host's connection to the one server on its network. It
// finds the server by discovery or takes a typed host and port, opens the command channel,
// checks the greeting, logs in, fetches the heartbeat cycle and runs the heartbeat sender.
#pragma once

#include "netlib/KORA_CCON.h"
#include "netlib/KORA_CCON_Slave.h"
#include "netlib/KORA_CCON_Vital.h"
#include "netlib/uARPc.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zel {

// The pauses of the client object: after closing a half-open state, and after a failed
// discovery pass.
constexpr uint32_t CLIENT_RESET_WAIT_MS = 5000;
constexpr uint32_t CLIENT_DISCOVERY_PAUSE_MS = 1000;
constexpr int CLIENT_DISCOVERY_PASSES = 3;
constexpr int CLIENT_LOGIN_PASSES = 4;
constexpr uint32_t CLIENT_CONNECT_TIMEOUT_MS = 2000;

// The heartbeat cycle as the log lines show it: seconds, shortest decimal (62500 -> "62.5").
std::string CycleSecondsText(uint32_t ms);

class TVantClient : public TVANTObject<IVantClient> {
public:
    explicit TVantClient(std::atomic<int32_t>* liveCount);
    ~TVantClient() override;

    // IVantClient
    void GetServerHost(BSTR* text) override;
    int32_t GetServerPort() override;
    void GetBindingAddress(BSTR* text) override;
    int32_t GetBindingPort() override;
    bool GetBindFluctuating() override;
    int32_t GetArpcPort() override;
    int32_t GetArpcMinPort() override;
    int32_t GetArpcMaxPort() override;
    int32_t GetArpdPort() override;
    void SetBindingAddress(const char16_t* address) override;
    void SetBindingPort(int32_t port) override;
    void SetBindFluctuating(bool value) override;
    void SetArpcPort(int32_t port) override;
    void SetArpcMinPort(int32_t port) override;
    void SetArpcMaxPort(int32_t port) override;
    void SetArpdPort(int32_t port) override;
    int32_t Connect() override;
    int32_t ConnectTo(const char16_t* host, uint16_t port) override;
    bool IsConnected() override;
    bool Disconnect() override;
    int32_t GetRemoteProtocolVersion(int64_t* version) override;
    HRESULT Reserved55() override { return ReservedV(55); }
    HRESULT Reserved56() override { return ReservedV(56); }
    HRESULT Reserved57() override { return ReservedV(57); }
    HRESULT Reserved58() override { return ReservedV(58); }
    void Signal(int32_t code) override;
    void GetArpcBroadcastAddress(BSTR* text) override;
    // Virtual slot 20 of TVANT and slot 61 of the interface: one override.
    void SuspendWorker() override;

    // Virtual slots of TVANT.
    int32_t GetArpMaskV() override;
    void SetArpMaskV(int32_t mask) override;

    // Inside the library (8-bit texts).
    int32_t ConnectToText(const std::string& host, uint16_t port);
    int32_t ConnectByDiscovery();
    bool ResolveServer();
    int32_t LoginToServer(const std::string& host, int port);
    bool CloseConnection();
    void ArpLogTrace(const std::string& text);
    void ArpLogError(const std::string& text);

private:
    int32_t DoConnect();
    // Connected: logged in, the heartbeat started, and a ping answered.
    bool DoIsConnected();
    // The steps of a login; each gives S_OK or the connect result it failed with.
    int32_t OpenChannel();    // connect and take the welcome line
    int32_t CheckGreeting();  // the acceptance line
    int32_t SendLogin();      // user, version and application id, in up to four passes
    int32_t LoginPass();
    int32_t StartHeartbeat();  // learn the server's cycle and start sending
    // The slave's connected state; a failing query counts as not connected.
    bool SlaveConnected();

    std::unique_ptr<TArpClient> FArpClient;
    std::unique_ptr<TVANT_TSlave> FSlave;
    std::string FServerHost;
    int32_t FServerPort = 0;
    bool FBindFluctuating = true;
    std::unique_ptr<TVitalProof> FVitalProof;
    std::atomic<bool> FHeartbeatRunning{false};
    TCriticalSection FConnectLock;
};

}  // namespace zel
