// The server object's command handlers. Each runs on the peer's thread. A peer's reads
// and writes wait only for that peer, so they happen outside every lock that other peers
// need: the handler lock covers only the changes of the connection list, and the list's
// lock comes second.
#include "netlib/KORA_CCON_Server.h"
#include "netlib/KORA_CCON_Wire.h"

#include <mutex>

namespace zel {

namespace {

template <size_t N>
void PutLittleEndian(uint8_t (&bytes)[N], uint64_t value)
{
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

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

void TVantServer::DoLoginUser(TTcpPeerThread& peer, const std::string& line)
{
    LoginText(peer, line, cmdLoginUser);
}

void TVantServer::DoLoginAppVersion(TTcpPeerThread& peer, const std::string& line)
{
    LoginText(peer, line, cmdLoginAppVersion);
}

void TVantServer::DoLoginAppID(TTcpPeerThread& peer, const std::string& line)
{
    LoginText(peer, line, cmdLoginAppID);
}

void TVantServer::LoginText(TTcpPeerThread& peer, const std::string& line, uint32_t code)
{
    if (code == cmdLoginUser)
        BumpChangeCount();
    char buffer[MAX_BLOCK_SIZE];
    const size_t size = ReadBlock(peer, buffer, sizeof buffer);
    const std::string text = LoginTextOf(buffer, size);
    WriteText(peer, line, true);
    TTcpConnection& connection = peer.Connection();
    // The line is formatted outside the locks with the name the entry most likely has; the
    // entry's own name decides.
    std::u16string listLine;
    std::string host;
    if (code == cmdLoginUser) {
        FHostNames->Cached(connection.PeerIP(), host);
        listLine = ClientListLine(connection.PeerIP(), connection.PeerPort(), text, host);
    }
    bool complete = false;
    {
        std::lock_guard lock(*FHandlerLock);
        std::lock_guard listLock(*FConnections);
        if (TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort())) {
            if (code == cmdLoginUser) {
                entry->UserName = text;
                if (entry->HostName != host)
                    listLine = ClientListLine(entry->PeerIP, entry->PeerPort, text, entry->HostName);
                entry->ListLine = std::move(listLine);
                entry->ListLineSerial = ++FListLineSerial;
                entry->LoginSteps |= LOGIN_USER;
            } else if (code == cmdLoginAppVersion) {
                entry->AppVersion = text;
                entry->LoginSteps |= LOGIN_APP_VERSION;
            } else {
                entry->AppID = text;
                entry->LoginSteps |= LOGIN_APP_ID;
            }
            complete = entry->LoginSteps == LOGIN_COMPLETE;
        }
    }
    if (complete)
        peer.ClearDeadline();
    if (code == cmdLoginUser) {
        UIUpdateClientList(ChangeCount());
    } else if (code == cmdLoginAppVersion) {
        const std::string version = AppVersion();
        if (!version.empty() && version != text) {
            SendLogMessage("Client version >" + text + "< is not supported by this server!", KORA_LOG_LIFECYCLE);
            RejectPeer(peer);
        }
    } else {
        const std::string id = AppID();
        if (!id.empty() && id != text) {
            SendLogMessage("Client application " + text + " is not supported by this server!", KORA_LOG_LIFECYCLE);
            RejectPeer(peer);
        }
    }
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
