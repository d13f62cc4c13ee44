// The server object's command handlers and the listener's table of them. Each runs on the
// peer's thread. A peer's reads and writes wait only for that peer, so they happen outside
// every lock that other peers need: the handler lock covers only the changes of the
// connection list, and the list's lock comes second.
#include "netlib/KORA_CCON_Server.h"
#include "netlib/KORA_CCON_Wire.h"

#include <mutex>
#include <utility>
#include <vector>

namespace zel {

namespace {

template <size_t N>
void PutLittleEndian(uint8_t (&bytes)[N], uint64_t value)
{
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A login text that this server does not take: it asks for one (wanted is not empty) and
// the client sent another (case counts).
bool Unwanted(const std::string& wanted, const std::string& text)
{
    return !wanted.empty() && wanted != text;
}

}  // namespace

void TVantServer::RegisterCommandHandlers()
{
    using THandler = void (TVantServer::*)(TTcpPeerThread&, const std::string&);
    struct TRow {
        uint32_t Code;
        THandler Action;
    };
    static const TRow table[] = {
        {cmdGetProtocolVersion, &TVantServer::DoGetProtocolVersion},
        {cmdProbe, &TVantServer::DoProbe},
        {cmdProbeCached, &TVantServer::DoProbe},
        {cmdGetLifepingCycle, &TVantServer::DoGetLifepingCycle},
        {cmdPing, &TVantServer::DoPing},
        {cmdLoginUser, &TVantServer::DoLoginUser},
        {cmdLoginAppVersion, &TVantServer::DoLoginAppVersion},
        {cmdLoginAppID, &TVantServer::DoLoginAppID},
        {cmdLifeping, &TVantServer::DoLifeping},
    };
    std::vector<TCommandHandler> handlers;
    for (const TRow& row : table) {
        const THandler action = row.Action;
        handlers.push_back(TCommandHandler{
            CmdToHex(row.Code),
            [this, action](TTcpPeerThread& peer, const std::string& line) { (this->*action)(peer, line); }});
    }
    FMaster->CommandHandlers = std::move(handlers);
}

void TVantServer::DoGetProtocolVersion(TTcpPeerThread& peer, const std::string& line)
{
    uint8_t bytes[8];
    PutLittleEndian(bytes, static_cast<uint64_t>(GetProtocolVersionV()));
    WriteText(peer, line, false);
    WriteBlock(peer, bytes, sizeof bytes, true);
}

void TVantServer::DoProbe(TTcpPeerThread& peer, const std::string& line)
{
    const std::string text = CmdToHex(cmdAccepted);
    WriteText(peer, line, false);
    WriteBlock(peer, text.data(), text.size(), true);
}

void TVantServer::DoGetLifepingCycle(TTcpPeerThread& peer, const std::string& line)
{
    uint8_t bytes[4];
    PutLittleEndian(bytes, FLifepingCycle.load());
    WriteText(peer, line, false);
    WriteBlock(peer, bytes, sizeof bytes, true);
}

void TVantServer::DoPing(TTcpPeerThread& peer, const std::string& line)
{
    WriteText(peer, line, true);
    WriteBlock(peer, nullptr, 0, true);
}

std::string TVantServer::ReceiveLoginText(TTcpPeerThread& peer, const std::string& line)
{
    char buffer[MAX_BLOCK_SIZE];
    const size_t size = ReadBlock(peer, buffer, sizeof buffer);
    std::string text = LoginTextOf(buffer, size);
    WriteText(peer, line, true);
    return text;
}

template <class TStore>
void TVantServer::StoreLoginStep(TTcpPeerThread& peer, uint32_t step, TStore&& store)
{
    TTcpConnection& connection = peer.Connection();
    bool complete = false;
    {
        std::lock_guard lock(*FHandlerLock);
        std::lock_guard listLock(*FConnections);
        if (TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort())) {
            store(*entry);
            entry->LoginSteps |= step;
            complete = entry->LoginSteps == LOGIN_COMPLETE;
        }
    }
    if (complete)
        peer.ClearDeadline();
}

void TVantServer::RefuseLogin(TTcpPeerThread& peer, const std::string& why)
{
    SendLogMessage(why, KORA_LOG_LIFECYCLE);
    RejectPeer(peer);
}

void TVantServer::DoLoginUser(TTcpPeerThread& peer, const std::string& line)
{
    BumpChangeCount();
    const std::string text = ReceiveLoginText(peer, line);
    TTcpConnection& connection = peer.Connection();
    // The line is formatted outside the locks with the name the entry most likely has; the
    // entry's own name decides.
    std::string host;
    FHostNames->Cached(connection.PeerIP(), host);
    std::u16string listLine = ClientListLine(connection.PeerIP(), connection.PeerPort(), text, host);
    StoreLoginStep(peer, LOGIN_USER, [&](TConnectionEntry& entry) {
        entry.UserName = text;
        if (entry.HostName != host)
            listLine = ClientListLine(entry.PeerIP, entry.PeerPort, text, entry.HostName);
        entry.ListLine = std::move(listLine);
        entry.ListLineSerial = ++FListLineSerial;
    });
    UIUpdateClientList(ChangeCount());
}

void TVantServer::DoLoginAppVersion(TTcpPeerThread& peer, const std::string& line)
{
    const std::string text = ReceiveLoginText(peer, line);
    StoreLoginStep(peer, LOGIN_APP_VERSION, [&](TConnectionEntry& entry) { entry.AppVersion = text; });
    if (Unwanted(AppVersion(), text))
        RefuseLogin(peer, "Client version >" + text + "< is not supported by this server!");
}

void TVantServer::DoLoginAppID(TTcpPeerThread& peer, const std::string& line)
{
    const std::string text = ReceiveLoginText(peer, line);
    StoreLoginStep(peer, LOGIN_APP_ID, [&](TConnectionEntry& entry) { entry.AppID = text; });
    if (Unwanted(AppID(), text))
        RefuseLogin(peer, "Client application " + text + " is not supported by this server!");
}

void TVantServer::DoLifeping(TTcpPeerThread& peer, const std::string& line)
{
    WriteText(peer, line, true);
    const TDateTime now = LocalNow();
    TTcpConnection& connection = peer.Connection();
    // Every peer beats once a cycle: the trace line is built only when a host takes it, and
    // only the list lock is taken (the entry's proof changes, the list does not).
    const bool traced = HasEventSink();
    std::string trace;
    // Peers beat in bursts and queue for the list lock: its hold allocates nothing.
    if (traced)
        trace.reserve(2 * SHORT_STRING_LENGTH + 8);
    {
        std::lock_guard listLock(*FConnections);
        if (TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort())) {
            entry->Missed = 0;
            entry->LastProof = now;
            if (traced)
                trace = entry->UserName + "@" + entry->PeerIP + " OK";
        }
    }
    if (!trace.empty())
        SendTraceMessage(trace);
}

}  // namespace zel
