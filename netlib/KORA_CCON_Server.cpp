#include "netlib/KORA_CCON_Server.h"

#include "foundation/BIXString.h"
#include "foundation/LogBook.h"
#include "netlib/KORA_CCON_Wire.h"
#include "platform/NetInfo.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

namespace zel {

namespace {

std::string PeerText(TTcpConnection& connection)
{
    return connection.PeerIP() + ":" + std::to_string(connection.PeerPort());
}

// The lines of a CR LF text.
std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TVantServer::TVantServer(std::atomic<int32_t>* liveCount) : TVANTObject<IVantServer>(liveCount)
{
    FArpServer = std::make_unique<TArpServer>();
    FArpServer->SetOnTrace([this](const std::string& text) { ArpLogTrace(text); });
    FArpServer->SetOnError([this](const std::string& text) { ArpLogError(text); });
    FArpServer->SetTraceWanted([this] { return HasEventSink(); });

    FMaster = std::make_unique<TVANT_TMaster>();
    FMaster->OnConnect = [this](TTcpPeerThread& peer) { DoOnThrdConnect(peer); };
    FMaster->OnConnected = [this](TTcpPeerThread& peer) { DoOnThrdConnected(peer); };
    FMaster->OnDisconnect = [this](TTcpPeerThread& peer) { DoOnThrdDisconnect(peer); };
    FMaster->OnLoginTimeout = [this](TTcpPeerThread& peer) { RejectPeer(peer); };
    FMaster->OnLimit = [this](const std::string& reason) {
        SendLogMessage("Server at its limit, new peers are refused: " + reason, KORA_LOG_LIFECYCLE);
    };

    SetBindAddressText(LocalIP());
    SetBindPort(DEFAULT_BIND_PORT);

    FConnections = std::make_unique<TConnectionsList>();
    FConnections->Listener = FMaster.get();
    FMaster->RegisterCommandHandlers(*this);
    FHandlerLock = std::make_unique<TCriticalSection>();
    FVitalCheck = std::make_unique<TVitalCheck>(this);
    FVitalCheck->Resume();
    FListReport = std::make_unique<TCoalescedTask>([this] { ReportClientList(); }, CLIENT_LIST_REPORT_INTERVAL_MS);
    FLifepingCycle.store(DEFAULT_LIFEPING_CYCLE);
}

TVantServer::~TVantServer()
{
    // The peers end first, while everything their disconnect steps use is still there.
    try {
        FMaster->SetActive(false);
        FArpServer->Deactivate();
    } catch (const std::exception&) {
    }
    FVitalCheck->Finish();
    FVitalCheck.reset();  // resumes a suspended watchdog so that it ends
    FListReport.reset();
    FHandlerLock.reset();
    FConnections->Lock();
    FConnections->Clear();
    FConnections->Unlock();
    FConnections.reset();
    FMaster.reset();
    FArpServer.reset();
}

void TVantServer::GetBindAddress(BSTR* text)
{
    SetOutText(text, FMaster->FBindIP);
}

int32_t TVantServer::GetBindPort()
{
    return FMaster->FBindPort;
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
    return FArpServer->Active() && FMaster->Active();
}

void TVantServer::SetBindAddress(const char16_t* addr)
{
    SetBindAddressText(WideToStr(addr));
}

void TVantServer::SetBindAddressText(const std::string& address)
{
    if (!IsIPv4Text(address))
        return;
    const std::vector<std::string> local = TextLines(LocalAddressesText());
    if (std::find(local.begin(), local.end(), address) == local.end())
        return;
    FMaster->FBindIP = address;
    FArpServer->SetListenIP(address);
    RegisterMasterName();
}

void TVantServer::SetBindPort(int32_t port)
{
    FMaster->FBindPort = port;
    RegisterMasterName();
}

void TVantServer::RegisterMasterName()
{
    FArpServer->RegisterName(MASTER_NAME, FMaster->FBindIP, FMaster->FBindPort);
}

void TVantServer::SetArpdPort(int32_t port)
{
    FArpServer->SetListenPort(port);
}

void TVantServer::SetLifepingCycle(uint32_t ms)
{
    FLifepingCycle.store(std::clamp(ms, MIN_LIFEPING_CYCLE, MAX_LIFEPING_CYCLE));
}

void TVantServer::SetActive(bool active)
{
    try {
        if (active == GetActive())
            return;
        if (active)
            ServerStart();
        else
            ServerStop();
    } catch (const std::exception& e) {
        LogWriteLine(std::string("KORA EXCEPTION:TVantServer.SetActive; ") + e.what());
    }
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
    if (!IsNetworkPresent()) {
        FState.store(SERVER_NO_NETWORK);
        return SERVER_NO_NETWORK;
    }
    int32_t result;
    try {
        SendLogMessage("Starting server", KORA_LOG_LIFECYCLE);
        if (!StartDiscovery()) {
            result = SERVER_ARP_FAILED;
            SendLogMessage("Server error: ARP did not start!", KORA_LOG_LIFECYCLE);
        } else {
            result = SERVER_STARTED;
            SendLogMessage("ARP started.", KORA_LOG_LIFECYCLE);
        }
        if (result == SERVER_STARTED) {
            try {
                SendLogMessage("initialize master", KORA_LOG_LIFECYCLE);
                FMaster->ApplyBinding();
                try {
                    FMaster->SetActive(true);
                } catch (...) {
                    // A retry after a failed start must not find the old binding twice.
                    FMaster->Bindings.clear();
                    throw;
                }
                FVitalCheck->FInterval.store(static_cast<uint32_t>(uint64_t(FLifepingCycle.load()) * 13 / 10));
                SendLogMessage(FormatEx("Server bound to IP %s on port %d", FMaster->FBindIP, FMaster->FBindPort),
                               KORA_LOG_LIFECYCLE);
                SendLogMessage("Server started", KORA_LOG_LIFECYCLE);
            } catch (const std::exception& e) {
                result = SERVER_LISTEN_FAILED;
                SendLogMessage(e.what(), KORA_LOG_LIFECYCLE);
            }
        }
    } catch (const std::exception& e) {
        result = SERVER_NO_NETWORK;
        SendLogMessage(std::string("Error:") + e.what(), KORA_LOG_LIFECYCLE);
    }
    FState.store(result);
    return result;
}

int32_t TVantServer::ServerStop()
{
    int32_t result = SERVER_STOPPED;
    if (FArpServer->Active()) {
        FMaster->SetActive(false);
        FMaster->Bindings.clear();
        if (FMaster->Active()) {
            result = SERVER_NOT_STOPPED;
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
    if (!connection.HasBinding()) {
        SendLogMessage("Connection request from unknown peer", KORA_LOG_LIFECYCLE);
        return;
    }
    bool accept = true;
    const std::string who = PeerText(connection);
    SendLogMessage("Connection request from peer " + who, KORA_LOG_WARNING);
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
    SleepMs(100);
    RejectPeer(peer);
}

void TVantServer::DoOnThrdConnected(TTcpPeerThread& peer)
{
    TTcpConnection& connection = peer.Connection();
    if (!connection.HasBinding())
        return;
    BumpChangeCount();
    SendLogMessage("Peer " + PeerText(connection) + " connected", KORA_LOG_LIFECYCLE);
    // Looked up and formatted here, on the peer's own thread and outside every lock.
    peer.ResolvePeerHostName();
    std::string host;
    peer.PeerHostName(host);
    std::u16string line = ClientListLine(connection.PeerIP(), connection.PeerPort(), std::string(), host);
    try {
        // Only this peer's entry is made: the cost of a connect does not grow with the
        // number of peers.
        std::lock_guard lock(*FConnections);
        // An entry of an earlier peer with the same address and port, whose disconnect has
        // not come through yet, gives way to this one.
        if (TConnectionEntry* stale = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort()))
            FConnections->RemoveEntry(stale);
        TConnectionEntry* entry = FConnections->AddPeer(connection.PeerIP(), connection.PeerPort());
        entry->PeerSerial = peer.Serial();
        entry->HostName = host;
        entry->ListLine = std::move(line);
        entry->ListLineSerial = ++FListLineSerial;
        // The first entry arms the watchdog; later ones leave its period alone.
        if (FConnections->Count() == 1)
            FVitalCheck->KeepCycle(true);
    } catch (const std::exception& e) {
        SendTraceMessage(std::string("EXCEPTION: TVantServer.DoOnThrdConnected ") + e.what());
    }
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
    try {
        if (!connection.HasBinding())
            SendLogMessage("Rejected peer disconnected", KORA_LOG_LIFECYCLE);
        else
            SendLogMessage("Peer " + PeerText(connection) + " disconnected", KORA_LOG_LIFECYCLE);
    } catch (const std::exception&) {
        SendLogMessage("TVantServer.DoOnThrdDisconnect binding is invalid.", KORA_LOG_WARNING);
    }
    {
        std::lock_guard lock(*FConnections);
        TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort());
        if (entry && entry->PeerSerial == peer.Serial())
            FConnections->RemoveEntry(entry);
        if (FConnections->IsEmpty())
            FVitalCheck->KeepCycle(false);
    }
    if (ComPtr<IKORAEvent> sink = EventSink())
        sink->PeerDisconnected();
    UIUpdateClientList(ChangeCount());
}

void TVantServer::UIUpdateClientList(uint32_t change)
{
    if (FReportedChange.load() > change)
        return;  // a report with a newer count has been made
    FListReport->Request();
}

void TVantServer::ReportClientList()
{
    const uint32_t change = ChangeCount();
    const char16_t* text;
    {
        std::lock_guard lock(*FConnections);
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
    try {
        std::lock_guard listLock(*FConnections);
        TPeerListGuard threadLock(*FMaster);
        if (FMaster->ThreadCount() == 0 && !FConnections->IsEmpty())
            FConnections->Clear();
        if (TTcpPeerThread* peer = FConnections->FindPeerThread(ip, port)) {
            SendLogMessage("User killed peer " + ip + ":" + std::to_string(port), KORA_LOG_LIFECYCLE);
            RejectPeer(*peer);
        }
    } catch (const std::exception& e) {
        LogWriteLine(std::string("KORA EXCEPTION:TVantServer.KillClient; ") + e.what());
    }
    UIUpdateClientList(ChangeCount());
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
