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

    SetBindAddressText(LocalIP());
    SetBindPort(DEFAULT_BIND_PORT);

    FConnections = std::make_unique<TConnectionsList>();
    FConnections->Listener = FMaster.get();
    FMaster->RegisterCommandHandlers(*this);
    FHandlerLock = std::make_unique<TCriticalSection>();
    FVitalCheck = std::make_unique<TVitalCheck>(this);
    FVitalCheck->Resume();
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
    FLifepingCycle.store(std::max(ms, MIN_LIFEPING_CYCLE));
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
    WriteText(peer, CmdLine(cmdDropped), true);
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
    if (!peer.Connection().HasBinding())
        return;
    BumpChangeCount();
    SendLogMessage("Peer " + PeerText(peer.Connection()) + " connected", KORA_LOG_LIFECYCLE);
    // Looked up once, here on the peer's own thread and outside every lock; the entry
    // keeps the name for every later client-list report.
    peer.ResolvePeerHostName();
    UpdateActiveConnections();
    FVitalCheck->StartCycle();
    if (ComPtr<IKORAEvent> sink = EventSink()) {
        TBStr word(StrToBstr("Tach"));
        sink->PeerConnected(word.Get());
    }
    UIUpdateClientList(ChangeCount());
}

void TVantServer::DoOnThrdDisconnect(TTcpPeerThread& peer)
{
    BumpChangeCount();
    try {
        if (!peer.Connection().HasBinding())
            SendLogMessage("Rejected peer disconnected", KORA_LOG_LIFECYCLE);
        else
            SendLogMessage("Peer " + PeerText(peer.Connection()) + " disconnected", KORA_LOG_LIFECYCLE);
    } catch (const std::exception&) {
        SendLogMessage("TVantServer.DoOnThrdDisconnect binding is invalid.", KORA_LOG_WARNING);
    }
    UpdateActiveConnections();
    {
        std::lock_guard lock(*FConnections);
        if (FConnections->IsEmpty())
            FVitalCheck->StopCycle();
    }
    if (ComPtr<IKORAEvent> sink = EventSink())
        sink->PeerDisconnected();
    UIUpdateClientList(ChangeCount());
}

void TVantServer::UpdateActiveConnections()
{
    std::lock_guard listLock(*FConnections);
    TPeerListGuard threadLock(*FMaster);
    try {
        for (int i = 0; TConnectionEntry* entry = FConnections->EntryAt(i); ++i)
            entry->Flags &= ~ENTRY_SEEN;
        const size_t count = FMaster->ThreadCount();
        for (size_t i = 0; i < count; ++i) {
            TTcpPeerThread* thread = FMaster->Thread(i);
            if (!thread || thread->Terminating() || !thread->Connection().HasBinding())
                continue;
            TConnectionEntry* entry =
                FConnections->FindOrAddPeer(thread->Connection().PeerIP(), thread->Connection().PeerPort());
            if (!entry)
                continue;
            entry->Flags |= ENTRY_SEEN;
            if (entry->HostName.empty())
                thread->PeerHostName(entry->HostName);
        }
        for (int i = FConnections->Count() - 1; i >= 0; --i) {
            TConnectionEntry* entry = FConnections->EntryAt(i);
            if (entry && !(entry->Flags & ENTRY_SEEN))
                FConnections->DeleteAt(i);
        }
    } catch (const std::exception& e) {
        SendTraceMessage(std::string("EXCEPTION: UpdateActiveConnections ") + e.what());
    }
}

void TVantServer::UIUpdateClientList(uint32_t change)
{
    if (FReportedChange.load() > change)
        return;
    std::lock_guard lock(*FConnections);
    if (FReportedChange.load() > change)
        return;
    // Each entry keeps its formatted line until its names change, and the whole wide text
    // is kept for the next report (all under the list lock): with thousands of clients every
    // login reports the whole list, and formatting it anew each time made the logins wait on
    // one another. The text is joined again only when an entry or the order changed.
    bool same = true;
    size_t index = 0;
    for (int i = 0; TConnectionEntry* entry = FConnections->EntryAt(i); ++i, ++index) {
        try {
            if (entry->ListLine.empty() || entry->ListLineUser != entry->UserName
                || entry->ListLineHost != entry->HostName) {
                entry->ListLine = Utf8ToUtf16(
                    FormatEx("%.16s:%.5d  %s@%s", entry->PeerIP, entry->PeerPort, entry->UserName, entry->HostName)
                    + "\r\n");
                entry->ListLineUser = entry->UserName;
                entry->ListLineHost = entry->HostName;
                same = false;
            }
        } catch (const std::exception& e) {
            entry->ListLine.clear();
            same = false;
            LogWriteLine(std::string("KORA EXCEPTION:TVantServer.UIUpdateClientList; ") + e.what());
        }
        if (same && (index >= FListEntries.size() || FListEntries[index] != entry))
            same = false;
    }
    if (!same || index != FListEntries.size() || FListWide.size() < 2) {
        FListEntries.clear();
        FListWide.assign(2, u'\0');  // room for the byte length, as a BSTR has it
        for (int i = 0; TConnectionEntry* entry = FConnections->EntryAt(i); ++i) {
            FListEntries.push_back(entry);
            FListWide += entry->ListLine;  // empty for an entry that could not be formatted
        }
    }
    if (ComPtr<IKORAEvent> sink = EventSink()) {
        const uint32_t bytes = static_cast<uint32_t>((FListWide.size() - 2) * sizeof(char16_t));
        std::memcpy(FListWide.data(), &bytes, sizeof bytes);
        sink->ClientListChanged(FListWide.c_str() + 2);
    }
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
