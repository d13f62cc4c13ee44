#include "netlib/uARPd.h"

#include "foundation/BIXString.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>

namespace zel {

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The port of a registered value; -1 when the text is no number.
int32_t PortOfValue(const std::string& text)
{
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
    FOwnAddress = ArpAddress(FirstLocalAddress());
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
    FOnError = event;
    FInnerClient->SetOnError(std::move(event));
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
    if (!FBinding)
        FBinding = TBinding{"0.0.0.0", FListenPort};
    FBinding->IP = address;
    FOwnAddress = ArpAddress(address);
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
    {
        std::lock_guard lock(FConfigLock);
        if (FBinding)
            return FBinding->IP;
    }
    return FirstLocalAddress();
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

bool TArpServer::StartArpServer()
{
    Trace("Starting...");
    if (FListener.Active())
        FListener.Deactivate();
    int listenPort;
    {
        std::lock_guard lock(FConfigLock);
        listenPort = FListenPort;
    }
    try {
        if (!FInnerClient->StartClient(false))
            return false;
        TArpRecord answer{};
        if (FInnerClient->Resolve(arpResolveServer, &answer) == 0) {
            Error("This must be the only server in the masked network space !\r\nStop the server >"
                  + ArpRecordName(answer) + "< to start this one!");
            return false;
        }
        const std::string ip = GetListenIP();
        const int port = GetListenPort();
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
    } catch (const std::exception& e) {
        Error("Could not bind to port " + std::to_string(listenPort) + "\r\n" + e.what());
        return false;
    }
}

void TArpServer::HandleDatagram(const uint8_t* data, int size, const TUdpSource& source)
{
    std::lock_guard lock(FReceiveLock);
    const std::string peer = source.PeerIP + ":" + std::to_string(source.PeerPort);
    if (!IsInScope(source.PeerIP)) {
        Trace("Out of scope receive " + peer);
        return;
    }
    if (size != static_cast<int>(ARP_RECORD_SIZE)) {
        Trace("Block invalid!");
        return;
    }
    std::memcpy(&FReceive, data, ARP_RECORD_SIZE);
    if (!IsValidArpRecord(&FReceive, ARP_RECORD_SIZE)) {
        Trace("Signum invalid!");
        return;
    }
    if (IsOwnArpRecord(FReceive)) {
        Trace("Self receive!!");
        return;
    }
    Trace("Received from " + peer + " PID" + std::to_string(FReceive.ProcessId) + " ");
    switch (FReceive.Code) {
    case arpAck: Trace(">ACK "); break;
    case arpWhoIsServer:
        Trace(">WhoIs ZEL? ");
        AnswerAsServer(source);
        break;
    case arpWhoIsName: {
        const std::string name = ArpRecordName(FReceive, ARP_QUERY_NAME_SIZE);
        Trace(">WhoIs " + name + "? ");
        AnswerName(name, source);
        break;
    }
    default: Trace(FormatEx("Did not understand 0x%x", FReceive.Code)); break;
    }
}

void TArpServer::SendAnswer(const TUdpSource& source)
{
    FListener.SendTo(source.PeerIP, source.PeerPort, &FAnswer, sizeof FAnswer);
}

void TArpServer::AnswerAsServer(const TUdpSource& source)
{
    std::lock_guard lock(FAnswerLock);
    const int port = GetListenPort();
    BuildArpRecord(FAnswer, FirstLocalAddress(), static_cast<uint32_t>(port));
    FAnswer.Code = arpIsServer;
    SendAnswer(source);
    Trace("<" + GetListenIP() + ":" + std::to_string(port) + " is ZEL ");
}

void TArpServer::AnswerName(const std::string& name, const TUdpSource& source)
{
    std::lock_guard lock(FAnswerLock);
    BuildArpRecord(FAnswer, FirstLocalAddress(), static_cast<uint32_t>(GetListenPort()));
    std::string value;
    if (LookupName(name, value)) {
        const size_t colon = value.find(':');
        const std::string host = value.substr(0, colon);
        const int32_t port = colon == std::string::npos ? -1 : PortOfValue(value.substr(colon + 1));
        FAnswer.Code = arpIsAt;
        SetArpField(FAnswer.RegHost, sizeof FAnswer.RegHost, host);
        FAnswer.RegPort = static_cast<uint32_t>(port);
        SendAnswer(source);
        Trace("<" + name + " is at " + host + ":" + std::to_string(port));
    } else {
        FAnswer.Code = arpNotFound;
        SendAnswer(source);
        Trace("<" + name + " not found");
    }
}

}  // namespace zel
