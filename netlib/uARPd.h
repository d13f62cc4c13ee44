// The discovery server: answers the clients' broadcast question for the server with its
// own address and questions for registered names from its name table, and refuses to
// start when another server already answers in its scope.
#pragma once

#include "netlib/uARP.h"
#include "netlib/uARPc.h"
#include "platform/Sync.h"
#include "platform/UdpListener.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

class TArpServer {
public:
    TArpServer();
    TArpServer(const TArpServer&) = delete;
    TArpServer& operator=(const TArpServer&) = delete;
    ~TArpServer();

    // Asks the network whether another server answers; listens when none does.
    bool StartArpServer();
    bool Active() const { return FListener.Active(); }
    void Deactivate();

    // name := "host:port"; names are compared without regard to case. Always true.
    bool RegisterName(const std::string& name, const std::string& host, int port);

    uint32_t ArpMask() const;
    void SetArpMask(uint32_t mask);  // here and in the inner client
    void SetListenIP(const std::string& address);
    void SetListenPort(int port);
    std::string GetListenIP() const;
    int GetListenPort() const;
    bool IsInScope(const std::string& address) const;

    // Set before the server starts. Setting OnError also sets the inner client's.
    void SetOnTrace(TArpLogEvent event) { FOnTrace = std::move(event); }
    void SetOnError(TArpLogEvent event);
    // Whether anybody takes trace lines now; without it, or while it says no, the trace
    // texts of each datagram are not even built.
    void SetTraceWanted(std::function<bool()> wanted) { FTraceWanted = std::move(wanted); }

private:
    struct TBinding {
        std::string IP = "0.0.0.0";
        int Port = ARP_SERVER_PORT;
    };

    void HandleDatagram(const uint8_t* data, int size, const TUdpSource& source);
    void AnswerAsServer(const TUdpSource& source);
    void AnswerName(const std::string& name, const TUdpSource& source);
    // The answer record with the own address and the listen port (under the answer lock).
    void BuildAnswer();
    void SendAnswer(const TUdpSource& source);
    bool LookupName(const std::string& name, std::string& value) const;
    bool TraceWanted() const;
    void Trace(const std::string& text);
    // Builds the text only when a trace line is wanted.
    template <class TMake>
    void TraceLazy(TMake&& make)
    {
        if (TraceWanted())
            Trace(make());
    }
    void Error(const std::string& text) const;
    // A broadcast or network address of this machine's networks, or an address that is no
    // single host's: an answer to it would reach many hosts or none.
    bool IsNoHost(uint32_t address) const;
    // The addresses that IsNoHost refuses, as the interfaces have them now.
    void LearnNetworks();

    // Settings the owner makes before it starts the server; the listener thread reads them.
    mutable std::mutex FConfigLock;
    int FListenPort = ARP_SERVER_PORT;
    std::optional<TBinding> FBinding;
    uint32_t FArpMask = ARP_DEFAULT_MASK;
    // The address the answers carry: the listen address, or this machine's first address
    // taken when there is no binding. Kept, so no datagram has to ask the system for it.
    uint32_t FOwnAddress = 0;
    std::string FOwnText;
    std::vector<uint32_t> FNetworkAddresses;  // broadcast and network addresses, network order
    std::vector<std::pair<std::string, std::string>> FNames;

    TCriticalSection FReceiveLock;
    TCriticalSection FAnswerLock;
    TCriticalSection FLogLock;
    TArpRecord FReceive{};
    TArpRecord FAnswer{};
    TArpLogEvent FOnTrace;
    TArpLogEvent FOnError;
    std::function<bool()> FTraceWanted;
    std::unique_ptr<TArpClient> FInnerClient;
    TUdpListener FListener;
};

}  // namespace zel
