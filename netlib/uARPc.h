// The discovery client: broadcasts the question for the server to the directed broadcast
// address of its own network, takes the first in-scope answer, acknowledges it, and then
// asks that server for the value registered under a name. Each question runs as one
// command of its task thread.
#pragma once

#include "netlib/uARP.h"
#include "platform/UdpSocket.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

using TArpLogEvent = std::function<void(const std::string& text)>;

// How long one tick of a query goes on reading datagrams (the tick's period).
constexpr uint32_t ARP_TICK_BUDGET_MS = 200;
// At most this many waiting datagrams are dropped before a question is sent.
constexpr int ARP_DISCARD_LIMIT = 4096;

// The directed broadcast address for an own address whose interface does not tell its own:
// a private address uses its class mask, any other address the scope mask.
uint32_t ArpBroadcastAddress(uint32_t own, uint32_t arpMask);

class TArpClient;

class TARPCmdTsk : public TARPTask {
public:
    explicit TARPCmdTsk(TArpClient& client);
    ~TARPCmdTsk() override;

protected:
    void OnResponse(uint32_t command, int32_t& status) override;
    int32_t OnStart(uint32_t command) override;
    void OnTick() override;

private:
    // The code of the answer a command waits for; 0 for an unknown command.
    static uint32_t AnswerCode(uint32_t command);

    TArpClient& FClient;
};

class TArpClient {
public:
    TArpClient();
    TArpClient(const TArpClient&) = delete;
    TArpClient& operator=(const TArpClient&) = delete;
    ~TArpClient();

    uint32_t ArpMask() const;
    void SetArpMask(uint32_t mask);
    int Port() const;
    void SetPort(int port);
    std::string Host() const;
    int OwnPort() const;
    int OwnPortMin() const;
    int OwnPortMax() const;
    void SetOwnPort(int port);
    void SetOwnPortMin(int port);
    void SetOwnPortMax(int port);
    uint32_t ReceiveTimeout() const { return FReceiveTimeout; }
    bool BroadcastEnabled() const;
    std::string ResolvedHost() const;
    int ResolvedPort() const;

    // Set before the client is used; called from the owner's and the task's threads.
    void SetOnTrace(TArpLogEvent event) { FOnTrace = std::move(event); }
    void SetOnError(TArpLogEvent event) { FOnError = std::move(event); }

    // Prepares a search (target: the directed broadcast address); with bind, binds the
    // socket now when a port or a port range is set.
    bool StartClient(bool bind);
    // 0 on success, 1 on failure. The answer is copied into record when one is given;
    // arpResolveName takes the name to ask for from record's name field.
    int Resolve(uint32_t command, TArpRecord* record);
    void SendAck();
    // The directed broadcast address of the interface that holds this machine's first
    // address, as the interface has it (subnets of any size), or by the address arithmetic
    // when the interface has none. Also takes the own address anew.
    std::string GetBroadcastAddress();
    bool IsInScope(const std::string& address) const;

    // The socket is open.
    bool Active() const;
    // Closes the socket.
    void Deactivate();

    // The query time-out of the task (1000 ms).
    void SetQueryTimeout(uint32_t ms);

private:
    friend class TARPCmdTsk;

    void Trace(const std::string& text) const;
    void Error(const std::string& text) const;
    void SendRecord(const TArpRecord& record, const std::string& ip, int port);
    // One datagram into record, waiting up to the time-out; the datagram's size, or -1 when
    // none came.
    int ReceiveRecord(TArpRecord& record, uint32_t timeoutMs);
    // Drops the datagrams waiting at the port (a bounded number, so a flood cannot hold it).
    void DiscardWaiting();

    mutable std::mutex FLock;        // the settings and results below
    mutable std::mutex FSocketLock;  // the socket's use and life
    std::string FHost = "255.255.255.255";
    int FPort = KORA_ARP_SERVER_PORT;
    int FOwnPort = KORA_ARP_CLIENT_PORT;
    int FOwnPortMin = 0;
    int FOwnPortMax = 0;
    uint32_t FArpMask = KORA_DEFAULT_ARP_MASK;
    uint32_t FOwnAddress = 0;
    std::string FResolvedHost;
    int FResolvedPort = 0;
    TUdpSocket FSocket;

    const uint32_t FReceiveTimeout = 1000;
    TArpRecord FQuery{};
    TArpLogEvent FOnTrace;
    TArpLogEvent FOnError;
    std::unique_ptr<TARPCmdTsk> FTask;
};

}  // namespace zel
