// The server object's command handlers. Each runs on the peer's thread and does all its
// work under the handler lock; the connection list's lock comes second.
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
    std::lock_guard lock(*FHandlerLock);
    uint8_t bytes[8];
    PutLittleEndian(bytes, static_cast<uint64_t>(GetProtocolVersionV()));
    WriteText(peer, line, false);
    WriteBlock(peer, bytes, sizeof bytes, true);
}

void TVantServer::DoProbe(TTcpPeerThread& peer, const std::string& line)
{
    std::lock_guard lock(*FHandlerLock);
    const std::string text = CmdToHex(cmdAccepted);
    WriteText(peer, line, false);
    WriteBlock(peer, text.data(), text.size(), true);
}

void TVantServer::DoGetLifepingCycle(TTcpPeerThread& peer, const std::string& line)
{
    std::lock_guard lock(*FHandlerLock);
    uint8_t bytes[4];
    PutLittleEndian(bytes, FLifepingCycle.load());
    WriteText(peer, line, false);
    WriteBlock(peer, bytes, sizeof bytes, true);
}

void TVantServer::DoPing(TTcpPeerThread& peer, const std::string& line)
{
    std::lock_guard lock(*FHandlerLock);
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
    std::unique_lock lock(*FHandlerLock);
    char buffer[MAX_BLOCK_SIZE];
    const size_t size = ReadBlock(peer, buffer, sizeof buffer);
    // The client sends the text with a NUL; the last byte is that NUL.
    const std::string text = size > 0 ? std::string(buffer, size - 1) : std::string();
    WriteText(peer, line, true);
    {
        std::lock_guard listLock(*FConnections);
        TTcpConnection& connection = peer.Connection();
        if (TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort())) {
            if (code == cmdLoginUser)
                entry->UserName = ShortString(text);
            else if (code == cmdLoginAppVersion)
                entry->AppVersion = ShortString(text);
            else
                entry->AppID = ShortString(text);
        }
    }
    if (code == cmdLoginUser) {
        // The report (the whole list, to the host's sink) runs after the handler lock is
        // released: with many clients logging in at once, holding it there made every
        // other command wait behind every login's report.
        lock.unlock();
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
    std::lock_guard lock(*FHandlerLock);
    WriteText(peer, line, true);
    std::lock_guard listLock(*FConnections);
    TTcpConnection& connection = peer.Connection();
    if (TConnectionEntry* entry = FConnections->FindPeer(connection.PeerIP(), connection.PeerPort())) {
        entry->Missed = 0;
        entry->LastProof = LocalNow();
        SendTraceMessage(entry->UserName + "@" + entry->PeerIP + " OK");
    }
}

}  // namespace zel
