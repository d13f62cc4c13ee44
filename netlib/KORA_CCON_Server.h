// The library's server object: owns the discovery server, the TCP listener with its
// command handlers, the connection list and the watchdog; starts and stops them as one,
// greets and lets the host refuse peers, and reports the connected clients as one text.
#pragma once

#include "netlib/KORA_CCON.h"
#include "netlib/KORA_CCON_Connections.h"
#include "netlib/KORA_CCON_ListText.h"
#include "netlib/KORA_CCON_Master.h"
#include "netlib/KORA_CCON_Vital.h"
#include "netlib/uARPd.h"
#include "platform/CoalescedTask.h"
#include "platform/HostNameResolver.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel {

constexpr uint32_t MIN_LIFEPING_CYCLE = 10000;
// The longest cycle whose watchdog interval (1.3 cycles) still fits in 32 bits.
constexpr uint32_t MAX_LIFEPING_CYCLE = static_cast<uint32_t>(0xFFFFFFFFull * 10 / 13);
// The client list goes to the host at most this often; the newest state always follows.
constexpr uint32_t CLIENT_LIST_REPORT_INTERVAL_MS = 100;
// The watchdog drops a peer at this many passes in a row that found its heartbeat late.
constexpr int32_t MAX_MISSED = 3;

class TVantServer : public TVANTObject<IVantServer> {
public:
    explicit TVantServer(std::atomic<int32_t>* liveCount);
    ~TVantServer() override;

    // IVantServer
    void GetBindAddress(BSTR* text) override;
    int32_t GetBindPort() override;
    int32_t GetArpdPort() override;
    uint32_t GetLifepingCycle() override;
    bool GetActive() override;
    void SetBindAddress(const char16_t* addr) override;
    void SetBindPort(int32_t port) override;
    void SetArpdPort(int32_t port) override;
    void SetLifepingCycle(uint32_t ms) override;
    void SetActive(bool active) override;
    bool CanShutdown() override;
    HRESULT Reserved45() override { return ReservedV(45); }
    HRESULT Reserved46() override { return ReservedV(46); }
    int32_t GetClientCount() override;
    void KillClient(const char16_t* ip, int32_t port) override;
    // Virtual slot 20 of TVANT and slot 49 of the interface: one override.
    void SuspendWorker() override;

    // Virtual slots of TVANT.
    int32_t GetArpMaskV() override;
    void SetArpMaskV(int32_t mask) override;

    // Views and settings for inspection and the tests; each takes the locks it needs itself.

    // A copy of the connection list's entries, in list order.
    std::vector<TConnectionEntry> ConnectionEntries();
    // Sets the heartbeat state of a peer's entry, as its heartbeats and the watchdog's passes
    // do; false when the peer has no entry.
    bool SetPeerHeartbeat(const std::string& ip, int port, int32_t missed, TDateTime lastProof);
    // Runs work while holding the connection list lock and then the listener's peer-thread
    // list lock: the order in which every pass over both takes them.
    void UnderListLocks(const std::function<void()>& work);
    // The listener's time-outs: for a peer's output to move, and for its login.
    void SetPeerWriteTimeout(uint32_t ms);
    void SetLoginTimeout(uint32_t ms);
    // The watchdog's period in milliseconds. A start sets it from the heartbeat cycle; a new
    // period takes effect when the watchdog is armed next.
    uint32_t GetWatchdogInterval() const;
    void SetWatchdogInterval(uint32_t ms);

private:
    int32_t ServerStart();
    int32_t ServerStop();
    void SetBindAddressText(const std::string& address);
    void KillClientText(const std::string& ip, int port);
    // Asks for a report of the client list: it follows within the report interval and shows
    // the list as it is then (Change: the change count the caller read).
    void UIUpdateClientList(uint32_t change);
    void BumpChangeCount() { FChangeCount.fetch_add(1); }
    uint32_t ChangeCount() const { return FChangeCount.load(); }
    // Sends the drop line to the peer and closes its connection; safe from any thread.
    void RejectPeer(TTcpPeerThread& peer);
    // One pass of the watchdog, on its thread: counts the peers whose heartbeat is late and
    // drops those late at MAX_MISSED passes in a row.
    void WatchdogPass(TVitalCheck& watchdog);

    // The listener's table of command handlers; they run on the peer's thread.
    void RegisterCommandHandlers();
    void DoGetProtocolVersion(TTcpPeerThread& peer, const std::string& line);
    void DoProbe(TTcpPeerThread& peer, const std::string& line);
    void DoGetLifepingCycle(TTcpPeerThread& peer, const std::string& line);
    void DoPing(TTcpPeerThread& peer, const std::string& line);
    void DoLoginUser(TTcpPeerThread& peer, const std::string& line);
    void DoLoginAppVersion(TTcpPeerThread& peer, const std::string& line);
    void DoLoginAppID(TTcpPeerThread& peer, const std::string& line);
    void DoLifeping(TTcpPeerThread& peer, const std::string& line);
    // The steps that the three login handlers share: the text of the peer's login block,
    // read before the line is echoed; storing a text in the peer's entry (under the handler
    // lock, then the list lock), whose last step ends the login's deadline; and the drop of
    // a peer whose text this server does not take.
    std::string ReceiveLoginText(TTcpPeerThread& peer, const std::string& line);
    template <class TStore>
    void StoreLoginStep(TTcpPeerThread& peer, uint32_t step, TStore&& store);
    void RefuseLogin(TTcpPeerThread& peer, const std::string& why);

    // Events of the owned objects.
    void DoOnThrdConnect(TTcpPeerThread& peer);
    void DoOnThrdConnected(TTcpPeerThread& peer);
    void DoOnThrdDisconnect(TTcpPeerThread& peer);
    void ArpLogTrace(const std::string& text);
    void ArpLogError(const std::string& text);

    // The report itself, on the report thread.
    void ReportClientList();
    void RegisterMasterName();
    bool StartDiscovery();
    // The host name of a new peer's entry: the known one, or none until the resolver finds
    // it (then HostNameFound gives it to the entry). Requires the list lock.
    void AskHostName(TConnectionEntry& entry, bool known);
    // On the resolver's thread: the entries that wait for the name of ip get it.
    void HostNameFound(const std::string& ip, const std::string& name);

    std::unique_ptr<TArpServer> FArpServer;
    std::unique_ptr<TVANT_TMaster> FMaster;
    std::unique_ptr<TConnectionsList> FConnections;
    std::atomic<uint32_t> FLifepingCycle{KORA_DEFAULT_LIFEPING_CYCLE};
    std::unique_ptr<TVitalCheck> FVitalCheck;
    std::unique_ptr<TCriticalSection> FHandlerLock;
    std::atomic<uint32_t> FReportedChange{0};
    // The text of the last report; used by the report thread only.
    TClientListText FListText;
    // Numbers every line an entry gets; under the list lock.
    uint64_t FListLineSerial = 0;
    std::unique_ptr<TCoalescedTask> FListReport;
    std::atomic<uint32_t> FChangeCount{0};
    std::unique_ptr<THostNameResolver> FHostNames;
    // Under the list lock: the entries that wait for their address's name, by address and
    // peer serial (the port with it).
    std::unordered_map<std::string, std::unordered_map<uint64_t, int32_t>> FNameWaiting;
};

}  // namespace zel
