/*
 * Implements the server object. The constructor wires the callbacks of the discovery server and
 * the TCP listener to its methods. SetActive starts discovery before the listener and stops the
 * listener before discovery. Peer threads add and remove connection-list entries; each entry
 * carries a formatted line and a serial, renewed when the resolver finds a host name. Changes bump
 * a counter and request a coalesced report, which rebuilds the list text under the list lock and
 * hands it to the host's event sink outside that lock. Passes over both the list and the
 * listener's threads take the list lock first, through UnderListLocks.
 */
#include "netlib/KORA_CCON_Server.h"

#include "foundation/BIXString.h"
#include "foundation/LogBook.h"
#include "netlib/KORA_CCON_Wire.h"
#include "platform/Guard.h"
#include "platform/NetInfo.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zel {

namespace {

std::string PeerText(TTcpConnection& connection)
{
    return connection.PeerIP() + ":" + std::to_string(connection.PeerPort());
}

}  // namespace

// FMaster and FArpServer are made before SetBindAddressText and SetBindPort, which call into both,
// and FConnections before the watchdog that passes over it is resumed.
TVantServer::TVantServer(std::atomic<int32_t>* liveCount) : TVANTObject<IVantServer>(liveCount)
{
    FArpServer = std::make_unique<TArpServer>();
    // Discovery trace and error text go to the log with an "Arp " prefix; tracing is wanted only
    // while a host event sink is set.
    FArpServer->SetOnTrace([this](const std::string& text) { ArpLogTrace(text); });
    FArpServer->SetOnError([this](const std::string& text) { ArpLogError(text); });
    FArpServer->SetTraceWanted([this] { return HasEventSink(); });

    FMaster = std::make_unique<TVANT_TMaster>();
    FMaster->OnConnect = [this](TTcpPeerThread& peer) { DoOnThrdConnect(peer); };
    FMaster->OnConnected = [this](TTcpPeerThread& peer) { DoOnThrdConnected(peer); };
    FMaster->OnDisconnect = [this](TTcpPeerThread& peer) { DoOnThrdDisconnect(peer); };
    // A peer whose login deadline passes gets the drop line and is disconnected.
    FMaster->OnLoginTimeout = [this](TTcpPeerThread& peer) { RejectPeer(peer); };
    FMaster->OnLimit = [this](const std::string& reason) {
        SendLogMessage("Server at its limit, new peers are refused: " + reason, KORA_LOG_LIFECYCLE);
    };

    // This goes through the same checks as the host's SetBindAddress: an address that is not IPv4
    // or not local leaves the listener's default.
    SetBindAddressText(LocalIP());
    SetBindPort(KORA_COMMAND_PORT);

    FConnections = std::make_unique<TConnectionsList>();
    FConnections->Listener = FMaster.get();
    RegisterCommandHandlers();
    FHandlerLock = std::make_unique<TCriticalSection>();
    FVitalCheck = std::make_unique<TVitalCheck>([this](TVitalCheck& watchdog) { WatchdogPass(watchdog); });
    FVitalCheck->Resume();
    // Requests are coalesced into at most one report per interval, run on the task's own thread.
    FListReport = std::make_unique<TCoalescedTask>([this] { ReportClientList(); }, CLIENT_LIST_REPORT_INTERVAL_MS);
    FHostNames = std::make_unique<THostNameResolver>(
        [this](const std::string& ip, const std::string& name) { HostNameFound(ip, name); }, liveCount);
    FLifepingCycle.store(KORA_DEFAULT_LIFEPING_CYCLE);
}

TVantServer::~TVantServer()
{
    // The peers end first, while everything their disconnect steps use is still there. A
    // stop that fails leaves nothing else to do: the teardown goes on.
    GuardedVoid(TQuietReport(), [&] {
        // The listener stops before discovery, the reverse of the start order.
        FMaster->SetActive(false);
        FArpServer->Deactivate();
    });
    FVitalCheck->Finish();
    FVitalCheck.reset();  // resumes a suspended watchdog so that it ends
    FHostNames.reset();   // no name arrives from here on
    FListReport.reset();
    FHandlerLock.reset();
    // The list is cleared under its lock, as every other change to it is.
    FConnections->Lock();
    FConnections->Clear();
    FConnections->Unlock();
    FConnections.reset();
    FMaster.reset();
    FArpServer.reset();
}

void TVantServer::GetBindAddress(BSTR* text)
{
    SetOutText(text, FMaster->BindIP());
}

int32_t TVantServer::GetBindPort()
{
    return FMaster->BindPort();
}

int32_t TVantServer::GetArpdPort()
{
    return FArpServer->GetListenPort();
}

uint32_t TVantServer::GetLifepingCycle()
{
    return FLifepingCycle.load();
}

bool TVantServer::GetActive()
{
    // A half-started server reads as inactive, so SetActive(true) tries the start again.
    return FArpServer->Active() && FMaster->Active();
}

void TVantServer::SetBindAddress(const char16_t* addr)
{
    SetBindAddressText(WideToStr(addr));
}

void TVantServer::SetBindAddressText(const std::string& address)
{
    // Any other address is ignored without an error; the listener, the discovery server and the
    // registered name keep the old one.
    if (!IsIPv4Text(address))
        return;
    const std::vector<std::string> local = TextLines(LocalAddressesText());
    if (std::find(local.begin(), local.end(), address) == local.end())
        return;
    FMaster->SetBindIP(address);
    FArpServer->SetListenIP(address);
    // The name registered with the discovery server follows every change of address or port.
    RegisterMasterName();
}

void TVantServer::SetBindPort(int32_t port)
{
    FMaster->SetBindPort(port);
    RegisterMasterName();
}

void TVantServer::RegisterMasterName()
{
    FArpServer->RegisterName(KORA_LISTENER_NAME, FMaster->BindIP(), FMaster->BindPort());
}

void TVantServer::SetArpdPort(int32_t port)
{
    FArpServer->SetListenPort(port);
}

void TVantServer::SetLifepingCycle(uint32_t ms)
{
    // Example: 5000 becomes 10000; the watchdog takes the new cycle at the next ServerStart.
    FLifepingCycle.store(std::clamp(ms, MIN_LIFEPING_CYCLE, MAX_LIFEPING_CYCLE));
}

void TVantServer::SetActive(bool active)
{
    GuardedVoid(TLogBookReport{"KORA EXCEPTION:", "TVantServer.SetActive", "; "}, [&] {
        // A call that matches the current state does nothing; exceptions from the start or stop go
        // to the log book.
        if (active == GetActive())
            return;
        if (active)
            ServerStart();
        else
            ServerStop();
    });
}

bool TVantServer::CanShutdown()
{
    std::lock_guard lock(*FConnections);
    return FConnections->IsEmpty();
}

int32_t TVantServer::GetClientCount()
{
    return FConnections->Count();
}

void TVantServer::KillClient(const char16_t* ip, int32_t port)
{
    KillClientText(WideToStr(ip), port);
}

int32_t TVantServer::GetArpMaskV()
{
    return static_cast<int32_t>(FArpServer->ArpMask());
}

void TVantServer::SetArpMaskV(int32_t mask)
{
    // The mask passes through the int32_t interface as its bit pattern.
    FArpServer->SetArpMask(static_cast<uint32_t>(mask));
}

void TVantServer::SuspendWorker()
{
    FVitalCheck->Suspend();
}

bool TVantServer::StartDiscovery()
{
    return FArpServer->StartArpServer();
}

int32_t TVantServer::ServerStart()
{
    // Without a network nothing is started, and the state records why.
    if (!IsNetworkPresent()) {
        FState.store(KORA_SERVER_NO_NETWORK);
        return KORA_SERVER_NO_NETWORK;
    }
    const auto startListener = [this] {
        SendLogMessage("initialize master", KORA_LOG_LIFECYCLE);
        FMaster->ApplyBinding();
        try {
            FMaster->SetActive(true);
        } catch (...) {
            // A retry after a failed start must not find the old binding twice.
            FMaster->Bindings.clear();
            throw;
        }
        FVitalCheck->SetInterval(WatchdogInterval(FLifepingCycle.load()));
        SendLogMessage(FormatEx("Server bound to IP %s on port %d", FMaster->BindIP(), FMaster->BindPort()),
                       KORA_LOG_LIFECYCLE);
        SendLogMessage("Server started", KORA_LOG_LIFECYCLE);
        return KORA_SERVER_STARTED;
    };
    const auto listenFailed = [this](const char* what) { SendLogMessage(what, KORA_LOG_LIFECYCLE); };
    const auto startFailed = [this](const char* what) {
        SendLogMessage(std::string("Error:") + what, KORA_LOG_LIFECYCLE);
    };
    // An exception inside startListener gives KORA_SERVER_LISTEN_FAILED; one elsewhere, as in
    // StartDiscovery, gives KORA_SERVER_NO_NETWORK. A discovery that does not start returns
    // KORA_SERVER_ARP_FAILED, and the listener is not tried.
    const int32_t result = Guarded(startFailed, KORA_SERVER_NO_NETWORK, [&] {
        SendLogMessage("Starting server", KORA_LOG_LIFECYCLE);
        if (!StartDiscovery()) {
            SendLogMessage("Server error: ARP did not start!", KORA_LOG_LIFECYCLE);
            return KORA_SERVER_ARP_FAILED;
        }
        SendLogMessage("ARP started.", KORA_LOG_LIFECYCLE);
        return Guarded(listenFailed, KORA_SERVER_LISTEN_FAILED, startListener);
    });
    // FState keeps the result of the last start or stop.
    FState.store(result);
    return result;
}

int32_t TVantServer::ServerStop()
{
    int32_t result = KORA_SERVER_STOPPED;
    // When discovery is not active, the listener is not touched and the result is
    // KORA_SERVER_STOPPED.
    if (FArpServer->Active()) {
        FMaster->SetActive(false);
        // Cleared so that the next ApplyBinding does not add a second binding.
        FMaster->Bindings.clear();
        // While the listener stays active, discovery is left running too, so GetActive still reads
        // true and a later SetActive(false) tries the stop again.
        if (FMaster->Active()) {
            result = KORA_SERVER_NOT_STOPPED;
            SendLogMessage("Server not stopped", KORA_LOG_LIFECYCLE);
        } else {
            FArpServer->Deactivate();
            SendLogMessage("Server stopped", KORA_LOG_LIFECYCLE);
        }
    }
    FState.store(result);
    return result;
}

void TVantServer::RejectPeer(TTcpPeerThread& peer)
{
    // Never waits: the watchdog and the host's thread drop peers while they hold the list
    // locks, and a peer that does not read must not keep them.
    peer.Connection().TrySendNow(CmdLine(cmdDropped));
    peer.Connection().Disconnect();
}

void TVantServer::DoOnThrdConnect(TTcpPeerThread& peer)
{
    TTcpConnection& connection = peer.Connection();
    // A connection without a binding is only logged; it gets no greeting.
    if (!connection.HasBinding()) {
        SendLogMessage("Connection request from unknown peer", KORA_LOG_LIFECYCLE);
        return;
    }
    bool accept = true;
    const std::string who = PeerText(connection);
    SendLogMessage("Connection request from peer " + who, KORA_LOG_WARNING);
    // The host may clear accept to refuse the peer; without an event sink every peer is accepted.
    if (ComPtr<IKORAEvent> sink = EventSink()) {
        TBStr word(StrToBstr("tach"));
        sink->ConnectRequest(word.Get(), &accept);
    }
    WriteText(peer, std::string(GREETING_TEXT) + "\r\n", true);
    if (accept) {
        WriteText(peer, CmdLine(cmdAccepted), true);
        return;
    }
    WriteText(peer, CmdLine(cmdRefused), true);
    SendLogMessage("Peer " + who + " rejected! ", KORA_LOG_LIFECYCLE);
    // RejectPeer does not wait for output to drain, so the pause gives the refusal lines queued
    // above time to go out first.
    SleepMs(100);
    RejectPeer(peer);
}

void TVantServer::DoOnThrdConnected(TTcpPeerThread& peer)
{
    TTcpConnection& connection = peer.Connection();
    if (!connection.HasBinding())
        return;
    // The change count is read again after the list work, at the report request below.
    BumpChangeCount();
    SendLogMessage("Peer " + PeerText(connection) + " connected", KORA_LOG_LIFECYCLE);
    // Formatted here, on the peer's own thread and outside every lock. The peer never waits
    // for its name: a name not known yet follows when the resolver has found it.
    std::string host;
    // Cached only reads what the resolver already has; known tells AskHostName whether to ask.
    const bool known = FHostNames->Cached(connection.PeerIP(), host);
    std::u16string line = ClientListLine(connection.PeerIP(), connection.PeerPort(), std::string(), host);
    const auto report = [this](const char* what) {
        SendTraceMessage(std::string("EXCEPTION: TVantServer.DoOnThrdConnected ") + what);
    };
    GuardedVoid(report, [&] {
        // Only this peer's entry is made: the cost of a connect does not grow with the
        // number of peers.
        std::lock_guard lock(*FConnections);
        // An entry of an earlier peer with the same address and port, whose disconnect has
        // not come through yet, gives way to this one.
        if (TConnectionEntry* stale = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort()))
            FConnections->RemoveEntry(stale);
        TConnectionEntry* entry = FConnections->AddPeer(connection.PeerIP(), connection.PeerPort());
        // PeerSerial tells this connection apart from an earlier one on the same address and port;
        // the disconnect and the resolver check it before touching the entry.
        entry->PeerSerial = peer.Serial();
        entry->HostName = host;
        entry->ListLine = std::move(line);
        // Every new line gets the next serial, so TClientListText::Update sees it as different
        // from any line it kept.
        entry->ListLineSerial = ++FListLineSerial;
        AskHostName(*entry, known);
        // The first entry arms the watchdog; later ones leave its period alone.
        if (FConnections->Count() == 1)
            FVitalCheck->KeepCycle(true);
    });
    // The host hears of the peer only after the list lock has been released.
    if (ComPtr<IKORAEvent> sink = EventSink()) {
        TBStr word(StrToBstr("Tach"));
        sink->PeerConnected(word.Get());
    }
    UIUpdateClientList(ChangeCount());
}

void TVantServer::DoOnThrdDisconnect(TTcpPeerThread& peer)
{
    BumpChangeCount();
    TTcpConnection& connection = peer.Connection();
    const auto report = [this](const char*) {
        SendLogMessage("TVantServer.DoOnThrdDisconnect binding is invalid.", KORA_LOG_WARNING);
    };
    GuardedVoid(report, [&] {
        if (!connection.HasBinding())
            SendLogMessage("Rejected peer disconnected", KORA_LOG_LIFECYCLE);
        else
            SendLogMessage("Peer " + PeerText(connection) + " disconnected", KORA_LOG_LIFECYCLE);
    });
    {
        std::lock_guard lock(*FConnections);
        TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort());
        // Only the entry this peer made is removed; a newer peer on the same address and port
        // keeps its own.
        if (entry && entry->PeerSerial == peer.Serial())
            FConnections->RemoveEntry(entry);
        const auto waiting = FNameWaiting.find(connection.PeerIP());
        // This peer's wait for a name ends, and the address's map is dropped once no peer waits on
        // it.
        if (waiting != FNameWaiting.end() && waiting->second.erase(peer.Serial()) && waiting->second.empty())
            FNameWaiting.erase(waiting);
        if (FConnections->IsEmpty())
            FVitalCheck->KeepCycle(false);
    }
    if (ComPtr<IKORAEvent> sink = EventSink())
        sink->PeerDisconnected();
    UIUpdateClientList(ChangeCount());
}

void TVantServer::AskHostName(TConnectionEntry& entry, bool known)
{
    if (known)
        return;
    std::string host;
    // Known means the name arrived between Cached and Lookup, so the line is formatted again and
    // gets a new serial. Queued records the entry by address, serial and port for HostNameFound.
    switch (FHostNames->Lookup(entry.PeerIP, host)) {
    case THostNameResolver::TResult::Known:  // found since the caller asked
        entry.HostName = host;
        entry.ListLine = ClientListLine(entry.PeerIP, entry.PeerPort, entry.UserName, host);
        entry.ListLineSerial = ++FListLineSerial;
        break;
    case THostNameResolver::TResult::Queued: FNameWaiting[entry.PeerIP][entry.PeerSerial] = entry.PeerPort; break;
    case THostNameResolver::TResult::Refused: break;  // the line shows no name
    }
}

void TVantServer::HostNameFound(const std::string& ip, const std::string& name)
{
    bool changed = false;
    {
        std::lock_guard lock(*FConnections);
        const auto found = FNameWaiting.find(ip);
        if (found == FNameWaiting.end())
            return;
        // The waiting set is taken out before the name is checked, so an empty name still ends
        // every wait for this address.
        const std::unordered_map<uint64_t, int32_t> waiting = std::move(found->second);
        FNameWaiting.erase(found);
        if (name.empty())
            return;  // the lines show no name, as they do
        for (const auto& [serial, port] : waiting) {
            TConnectionEntry* entry = FConnections->FindPeer(ip, port);
            // Skips entries that have gone, or that were replaced by a later peer on the same
            // port, since the lookup was queued.
            if (!entry || entry->PeerSerial != serial)
                continue;
            entry->HostName = name;
            entry->ListLine = ClientListLine(ip, port, entry->UserName, name);
            entry->ListLineSerial = ++FListLineSerial;
            changed = true;
        }
    }
    // The report is requested outside the list lock.
    if (changed) {
        BumpChangeCount();
        UIUpdateClientList(ChangeCount());
    }
}

void TVantServer::UIUpdateClientList(uint32_t change)
{
    // Example: a caller with count 5 asks for nothing once a report that read 6 has been made;
    // with a count of 6 or more it asks.
    if (FReportedChange.load() > change)
        return;  // a report with a newer count has been made
    FListReport->Request();
}

void TVantServer::ReportClientList()
{
    // The count is read before the text is built. A change with this same count that lands after
    // the build still gets a report, since UIUpdateClientList skips only when a strictly higher
    // count was stored.
    const uint32_t change = ChangeCount();
    const char16_t* text;
    {
        std::lock_guard lock(*FConnections);
        // Runs under the list lock, because it reads the entries' lines and serials that other
        // threads change under that lock.
        text = FListText.Update(*FConnections);
    }
    // The text belongs to this thread until its next report, so the host takes it without
    // the list lock: a slow host never holds up connects and disconnects.
    if (ComPtr<IKORAEvent> sink = EventSink())
        sink->ClientListChanged(text);
    FReportedChange.store(change);
}

void TVantServer::KillClientText(const std::string& ip, int port)
{
    BumpChangeCount();
    GuardedVoid(TLogBookReport{"KORA EXCEPTION:", "TVantServer.KillClient", "; "}, [&] {
        UnderListLocks([&] {
            // With no peer thread left, the entries still in the list belong to no peer and are
            // cleared.
            if (FMaster->ThreadCount() == 0 && !FConnections->IsEmpty())
                FConnections->Clear();
            // A peer without a thread is neither dropped nor logged.
            if (TTcpPeerThread* peer = FConnections->FindPeerThread(ip, port)) {
                SendLogMessage("User killed peer " + ip + ":" + std::to_string(port), KORA_LOG_LIFECYCLE);
                RejectPeer(*peer);
            }
        });
    });
    UIUpdateClientList(ChangeCount());
}

void TVantServer::WatchdogPass(TVitalCheck& watchdog)
{
    const auto report = [this](const char* what) {
        SendTraceMessage(std::string("EXCEPTION: TVitalCheck.DoCheck ") + what);
    };
    GuardedVoid(report, [&] {
        {
            std::lock_guard listLock(*FConnections);
            if (FConnections->IsEmpty()) {
                // Nobody left to watch (the last entries went without a disconnect).
                watchdog.KeepCycle(false);
                return;
            }
        }
        SendTraceMessage("Vitality check");
        bool dropped = false;
        UnderListLocks([&] {
            const TDateTime now = LocalNow();
            const double interval = watchdog.Interval();
            // Each entry of the pass once; removing one leaves the others in their slots.
            for (size_t slot = 0; slot < FConnections->SlotCount(); ++slot) {
                TConnectionEntry* entry = FConnections->EntryInSlot(slot);
                if (!entry)
                    continue;
                // TDateTime counts days, so MS_PER_DAY turns the gap into milliseconds. Example: a
                // peer whose proof stays older than the interval reaches MAX_MISSED 3 on the third
                // pass.
                if (std::fabs(now - entry->LastProof) * MS_PER_DAY > interval)
                    ++entry->Missed;
                if (entry->Missed < MAX_MISSED)
                    continue;
                if (TTcpPeerThread* peer = FConnections->FindPeerThread(entry->PeerIP, entry->PeerPort)) {
                    SendLogMessage(
                        "Disconnecting non reacting peer " + entry->PeerIP + ":" + std::to_string(entry->PeerPort),
                        KORA_LOG_LIFECYCLE);
                    RejectPeer(*peer);
                    dropped = true;
                }
                // The entry is removed even when no peer thread is found for it, so entries left
                // without a peer leave the list too.
                FConnections->RemoveEntry(entry);
            }
            // Disarmed under the list lock, so that a peer that connects meanwhile arms it
            // again after this.
            if (FConnections->IsEmpty())
                watchdog.KeepCycle(false);
        });
        // A report is requested only when a peer was dropped and a host sink exists; entries
        // removed without a thread do not cause one.
        if (dropped && EventSink())
            UIUpdateClientList(ChangeCount());
    });
}

void TVantServer::UnderListLocks(const std::function<void()>& work)
{
    std::lock_guard listLock(*FConnections);
    TPeerListGuard threadLock(*FMaster);
    work();
}

std::vector<TConnectionEntry> TVantServer::ConnectionEntries()
{
    std::vector<TConnectionEntry> entries;
    std::lock_guard lock(*FConnections);
    // The entries are copied while the lock is held, so callers read them without it.
    for (size_t slot = 0; slot < FConnections->SlotCount(); ++slot) {
        if (const TConnectionEntry* entry = FConnections->EntryInSlot(slot))
            entries.push_back(*entry);
    }
    return entries;
}

bool TVantServer::SetPeerHeartbeat(const std::string& ip, int port, int32_t missed, TDateTime lastProof)
{
    std::lock_guard lock(*FConnections);
    TConnectionEntry* entry = FConnections->FindPeer(ip, port);
    if (!entry)
        return false;
    entry->Missed = missed;
    entry->LastProof = lastProof;
    return true;
}

void TVantServer::SetPeerWriteTimeout(uint32_t ms)
{
    // Written directly into the listener.
    FMaster->PeerWriteTimeout = ms;
}

void TVantServer::SetLoginTimeout(uint32_t ms)
{
    FMaster->LoginTimeout = ms;
}

uint32_t TVantServer::GetWatchdogInterval() const
{
    return FVitalCheck->Interval();
}

void TVantServer::SetWatchdogInterval(uint32_t ms)
{
    FVitalCheck->SetInterval(ms);
}

void TVantServer::ArpLogTrace(const std::string& text)
{
    SendLogMessage("Arp " + text, KORA_LOG_TRACE);
}

void TVantServer::ArpLogError(const std::string& text)
{
    SendLogMessage("Arp " + text, KORA_LOG_WARNING);
}

}  // namespace zel
