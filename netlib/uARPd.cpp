/*
 * Answers discovery datagrams: a question for the server gets this server's address and port, and
 * a question for a name gets the host and port registered under it, or arpNotFound. StartArpServer
 * first uses an inner TArpClient to ask whether another server already answers in the masked
 * scope, and refuses to start if one does. Datagrams arrive through HandleDatagram on the
 * listener's handler, which drops any that are out of scope, from a non-host sender, of the wrong
 * size, unsigned or from this process. FConfigLock guards the settings and the name table,
 * FReceiveLock the received record and FAnswerLock the outgoing one.
 */
#include "netlib/uARPd.h"

#include "foundation/BIXString.h"
#include "platform/Guard.h"
#include "platform/NetInfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>

namespace zel {

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    // The sizes are compared first, so std::equal never reads past b; each byte is lowered as
    // unsigned char, so "Host" and "HOST" match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The port of a registered value; -1 when the text is no number.
int32_t PortOfValue(const std::string& text)
{
    // Leading '+' is skipped because from_chars rejects it: "+80" gives 80, "80x" fails on end !=
    // last, "" and "+" fail on first == last, and a value beyond int32 fails on ec; each failure
    // gives -1.
    int32_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last)
        return -1;
    return value;
}

}  // namespace

TArpServer::TArpServer() : FInnerClient(std::make_unique<TArpClient>())
{
    // The inner client gets the same mask so that its scope test matches the server's own.
    FOwnText = FirstLocalAddress();
    FOwnAddress = ArpAddress(FOwnText);
    FInnerClient->SetArpMask(FArpMask);
    FListener.SetHandler(
        [this](const uint8_t* data, int size, const TUdpSource& source) { HandleDatagram(data, size, source); });
    // Errors of an answer's send surface on the listener thread.
    FListener.SetErrorHandler([this](const std::string& message) { Error(message); });
}

TArpServer::~TArpServer()
{
    FListener.Deactivate();
}

void TArpServer::Deactivate()
{
    FListener.Deactivate();
}

void TArpServer::SetOnError(TArpLogEvent event)
{
    // The handler is copied for the server and moved into the inner client, so errors from both
    // sides reach it.
    FOnError = event;
    FInnerClient->SetOnError(std::move(event));
}

bool TArpServer::TraceWanted() const
{
    // True only with a trace handler and, when a FTraceWanted predicate is set, only when that
    // predicate agrees.
    return FOnTrace && (!FTraceWanted || FTraceWanted());
}

void TArpServer::Trace(const std::string& text)
{
    std::lock_guard lock(FLogLock);
    if (FOnTrace)
        FOnTrace(text);
}

void TArpServer::Error(const std::string& text) const
{
    if (FOnError)
        FOnError(text);
}

bool TArpServer::RegisterName(const std::string& name, const std::string& host, int port)
{
    // The value is stored as "host:port"; a name that matches case-insensitively replaces the old
    // value in place, so each name has at most one entry.
    const std::string value = FormatEx("%s:%d", host, port);
    std::lock_guard lock(FConfigLock);
    for (auto& entry : FNames) {
        if (SameText(entry.first, name)) {
            entry.second = value;
            return true;
        }
    }
    FNames.emplace_back(name, value);
    return true;
}

bool TArpServer::LookupName(const std::string& name, std::string& value) const
{
    std::lock_guard lock(FConfigLock);
    for (const auto& entry : FNames) {
        if (SameText(entry.first, name)) {
            value = entry.second;
            // An entry with an empty value counts as not found.
            return !value.empty();
        }
    }
    return false;
}

uint32_t TArpServer::ArpMask() const
{
    std::lock_guard lock(FConfigLock);
    return FArpMask;
}

void TArpServer::SetArpMask(uint32_t mask)
{
    {
        std::lock_guard lock(FConfigLock);
        FArpMask = mask;
    }
    FInnerClient->SetArpMask(mask);
}

void TArpServer::SetListenIP(const std::string& address)
{
    std::lock_guard lock(FConfigLock);
    // The first call creates the binding with the current listen port; the own address used for
    // scope and answers follows the listen address.
    if (!FBinding)
        FBinding = TBinding{"0.0.0.0", FListenPort};
    FBinding->IP = address;
    FOwnAddress = ArpAddress(address);
    FOwnText = ArpAddressText(FOwnAddress);
}

void TArpServer::SetListenPort(int port)
{
    std::lock_guard lock(FConfigLock);
    FListenPort = port;
    if (!FBinding)
        FBinding = TBinding{"0.0.0.0", port};
    FBinding->Port = port;
}

std::string TArpServer::GetListenIP() const
{
    std::lock_guard lock(FConfigLock);
    // Without a binding, the listen IP reported is the own address text.
    return FBinding ? FBinding->IP : FOwnText;
}

int TArpServer::GetListenPort() const
{
    std::lock_guard lock(FConfigLock);
    return FBinding ? FBinding->Port : FListenPort;
}

bool TArpServer::IsInScope(const std::string& address) const
{
    std::lock_guard lock(FConfigLock);
    return MaskedEqual(FOwnAddress, ArpAddress(address), FArpMask);
}

bool TArpServer::IsNoHost(uint32_t address) const
{
    const uint8_t first = static_cast<uint8_t>(address & 0xFF);  // the first octet
    // "This network", the limited broadcast, multicast and the reserved block.
    if (first == 0 || first >= 224)
        return true;
    std::lock_guard lock(FConfigLock);
    return std::find(FNetworkAddresses.begin(), FNetworkAddresses.end(), address) != FNetworkAddresses.end();
}

void TArpServer::LearnNetworks()
{
    std::vector<uint32_t> addresses;
    for (const TIPv4Address& entry : GetIPv4Addresses()) {
        if (entry.Broadcast != 0)
            addresses.push_back(entry.Broadcast);
        if (HasNetworkRange(entry.Netmask)) {
            addresses.push_back(entry.Address & entry.Netmask);
            addresses.push_back(entry.Address | ~entry.Netmask);
        }
    }
    std::lock_guard lock(FConfigLock);
    // The list is replaced whole under the lock, so IsNoHost sees either the old list or the new
    // one.
    FNetworkAddresses = std::move(addresses);
}

bool TArpServer::StartArpServer()
{
    Trace("Starting...");
    // A running listener is stopped first so that the bind below can take the port again.
    if (FListener.Active())
        FListener.Deactivate();
    int listenPort;
    {
        std::lock_guard lock(FConfigLock);
        listenPort = FListenPort;
    }
    const auto bindFailed = [&](const char* what) { Error(ArpBindErrorText(listenPort, what)); };
    // Anything thrown inside is reported through bindFailed with the listen port, and the start
    // returns false.
    return Guarded(bindFailed, false, [&] {
        // What the answers carry and whom they must not go to is taken now, once.
        const std::string first = FirstLocalAddress();
        {
            std::lock_guard lock(FConfigLock);
            if (!FBinding) {
                FOwnText = first;
                FOwnAddress = ArpAddress(first);
            }
        }
        LearnNetworks();
        // Without a bind, the inner client's socket gets a free port from the system.
        if (!FInnerClient->StartClient(false))
            return false;
        TArpRecord answer{};
        // 0 means another server in scope answered within the query time-out; its name is in the
        // answer's name field.
        if (FInnerClient->Resolve(arpResolveServer, &answer) == 0) {
            Error("This must be the only server in the masked network space !\r\nStop the server >"
                  + ArpRecordName(answer) + "< to start this one!");
            return false;
        }
        const std::string ip = GetListenIP();
        const int port = GetListenPort();
        // The range is checked before the cast to uint16_t; the EINVAL raised here is reported by
        // bindFailed.
        if (port < 0 || port > 0xFFFF)
            RaiseSocketError(EINVAL);
        std::string acceptIP;
        {
            std::lock_guard lock(FConfigLock);
            // Without a binding the server hears every address, as an unbound listener does.
            acceptIP = FBinding ? ip : std::string();
        }
        FListener.Activate(acceptIP, static_cast<uint16_t>(port), true);
        Trace("Ready.");
        return true;
    });
}

void TArpServer::HandleDatagram(const uint8_t* data, int size, const TUdpSource& source)
{
    // FReceive is a member, so handling is serialized while it is filled and read.
    std::lock_guard lock(FReceiveLock);
    auto peer = [&] { return source.PeerIP + ":" + std::to_string(source.PeerPort); };
    bool inScope;
    {
        std::lock_guard config(FConfigLock);
        inScope = MaskedEqual(FOwnAddress, source.PeerAddress, FArpMask);
    }
    if (!inScope) {
        TraceLazy([&] { return "Out of scope receive " + peer(); });
        return;
    }
    // A forged sender address of a broadcast or a whole network would turn the answer into a
    // broadcast, and port 0 takes no datagram at all: such a datagram is never answered.
    if (IsNoHost(source.PeerAddress) || source.PeerPort == 0) {
        TraceLazy([&] { return "Invalid sender " + peer(); });
        return;
    }
    // Only exactly 76 bytes are accepted, so the copy below never reads past data.
    if (size != static_cast<int>(ARP_RECORD_SIZE)) {
        TraceLazy([] { return std::string("Block invalid!"); });
        return;
    }
    std::memcpy(&FReceive, data, ARP_RECORD_SIZE);
    if (!IsValidArpRecord(&FReceive, ARP_RECORD_SIZE)) {
        TraceLazy([] { return std::string("Signum invalid!"); });
        return;
    }
    // Records carrying this process's id, such as the inner client's own broadcast, are not
    // answered.
    if (IsOwnArpRecord(FReceive)) {
        TraceLazy([] { return std::string("Self receive!!"); });
        return;
    }
    TraceLazy([&] { return "Received from " + peer() + " PID" + std::to_string(FReceive.ProcessId) + " "; });
    switch (FReceive.Code) {
    case arpAck: TraceLazy([] { return std::string(">ACK "); }); break;
    case arpWhoIsServer:
        TraceLazy([] { return std::string(">WhoIs ZEL? "); });
        AnswerAsServer(source);
        break;
    case arpWhoIsName: {
        // A queried name may run up to 56 characters from the name field on.
        const std::string name = ArpRecordName(FReceive, ARP_QUERY_NAME_SIZE);
        TraceLazy([&] { return ">WhoIs " + name + "? "; });
        AnswerName(name, source);
        break;
    }
    default: TraceLazy([&] { return FormatEx("Did not understand 0x%x", FReceive.Code); }); break;
    }
}

void TArpServer::SendAnswer(const TUdpSource& source)
{
    FListener.SendTo(source.PeerIP, source.PeerPort, &FAnswer, sizeof FAnswer);
}

// The answers carry the address the server listens on: a client connects to what it reads.
void TArpServer::BuildAnswer()
{
    std::lock_guard config(FConfigLock);
    // The record is zeroed on each build, so RegHost and RegPort of an earlier arpIsAt never
    // travel in an arpIsServer answer.
    BuildArpRecord(FAnswer, FOwnText, static_cast<uint32_t>(FBinding ? FBinding->Port : FListenPort));
}

void TArpServer::AnswerAsServer(const TUdpSource& source)
{
    // FAnswerLock holds FAnswer unchanged from build through send and trace.
    std::lock_guard lock(FAnswerLock);
    BuildAnswer();
    FAnswer.Code = arpIsServer;
    SendAnswer(source);
    TraceLazy([&] { return "<" + GetListenIP() + ":" + std::to_string(FAnswer.Port) + " is ZEL "; });
}

void TArpServer::AnswerName(const std::string& name, const TUdpSource& source)
{
    std::lock_guard lock(FAnswerLock);
    BuildAnswer();
    std::string value;
    if (LookupName(name, value)) {
        const size_t colon = value.find(':');
        const std::string host = value.substr(0, colon);
        const int32_t port = colon == std::string::npos ? -1 : PortOfValue(value.substr(colon + 1));
        FAnswer.Code = arpIsAt;
        SetArpField(FAnswer.RegHost, sizeof FAnswer.RegHost, host);
        // A port of -1 goes out as 0xFFFFFFFF.
        FAnswer.RegPort = static_cast<uint32_t>(port);
        SendAnswer(source);
        TraceLazy([&] { return "<" + name + " is at " + host + ":" + std::to_string(port); });
    } else {
        // A name not registered, or registered with an empty value, is answered with arpNotFound.
        FAnswer.Code = arpNotFound;
        SendAnswer(source);
        TraceLazy([&] { return "<" + name + " not found"; });
    }
}

}  // namespace zel
