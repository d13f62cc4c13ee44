#include "netlib/uARPc.h"

#include "platform/Guard.h"
#include "platform/NetInfo.h"
#include "platform/Tick.h"

#include <algorithm>
#include <exception>

namespace zel {

namespace {

// A port setting as the socket takes it; out of range is an error of the bind.
uint16_t CheckedPort(int port)
{
    if (port < 0 || port > 0xFFFF)
        RaiseSocketError(EINVAL);
    return static_cast<uint16_t>(port);
}

}  // namespace

uint32_t ArpBroadcastAddress(uint32_t own, uint32_t arpMask)
{
    uint32_t classMask;
    if (GetPrivateClassMask(own, classMask))
        return (own & classMask) | ~classMask;
    return own | ~arpMask;
}

// ---------------------------------------------------------------------------------------

TARPCmdTsk::TARPCmdTsk(TArpClient& client) : FClient(client) {}

TARPCmdTsk::~TARPCmdTsk()
{
    Shutdown();
}

int32_t TARPCmdTsk::OnStart(uint32_t command)
{
    TArpRecord* record = FRecord;
    if (!record)
        return 1;
    std::string host;
    int port;
    if (command == arpResolveServer) {
        record->Code = arpWhoIsServer;
        host = FClient.Host();
        port = FClient.Port();
    } else if (command == arpResolveName) {
        record->Code = arpWhoIsName;
        host = FClient.ResolvedHost();
        port = FClient.ResolvedPort();
    } else {
        return 1;
    }
    try {
        // What waits at the port was there before the question: no answer to it, and it
        // would take the room the answer needs.
        FClient.DiscardWaiting();
        FClient.SendRecord(*record, host, port);
    } catch (const ESocketError& e) {
        return e.Code() != 0 ? e.Code() : 1;
    }
    return 0;
}

uint32_t TARPCmdTsk::AnswerCode(uint32_t command)
{
    switch (command) {
    case arpResolveServer: return arpIsServer;
    case arpResolveName: return arpIsAt;
    default: return 0;
    }
}

void TARPCmdTsk::OnTick()
{
    TArpRecord* record = FRecord;
    if (!record)
        return;
    const uint32_t answer = AnswerCode(FCommand);
    // Reads on until the answer comes or the tick's budget is spent, so that a burst of
    // foreign datagrams cannot hide an answer behind it; the budget keeps a read under a
    // flood from holding off the task's time-out.
    const uint32_t start = GetTickCount();
    for (uint32_t spent = 0; spent < ARP_TICK_BUDGET_MS; spent = TicksSince(start)) {
        // A stale record must fail the signature test.
        record->Signature[0] = 0;
        // A failed read ends the tick as an empty one does; the next tick tries again.
        const int size = Guarded(TQuietReport(), -1, [&] {
            return FClient.ReceiveRecord(*record, std::min(FClient.ReceiveTimeout(), ARP_TICK_BUDGET_MS - spent));
        });
        if (size < 0)
            return;
        if (IsValidArpRecord(record, static_cast<size_t>(size)) && !IsOwnArpRecord(*record) && record->Code == answer
            && FClient.IsInScope(ArpRecordName(*record))) {
            SignalResponse();
            return;
        }
    }
}

void TARPCmdTsk::OnResponse(uint32_t command, int32_t& status)
{
    const TArpRecord* record = FRecord;
    if (record && record->Code == AnswerCode(command))
        status = ARP_TASK_DONE;
}

// ---------------------------------------------------------------------------------------

TArpClient::TArpClient()
{
    FSocket.SetBroadcast(true);
    FTask = std::make_unique<TARPCmdTsk>(*this);
    FTask->SetTimeout(1000);
}

TArpClient::~TArpClient()
{
    FTask.reset();  // stops the task and waits for its thread
    std::lock_guard lock(FSocketLock);
    FSocket.Close();
}

uint32_t TArpClient::ArpMask() const
{
    std::lock_guard lock(FLock);
    return FArpMask;
}

void TArpClient::SetArpMask(uint32_t mask)
{
    std::lock_guard lock(FLock);
    FArpMask = mask;
}

int TArpClient::Port() const
{
    std::lock_guard lock(FLock);
    return FPort;
}

void TArpClient::SetPort(int port)
{
    std::lock_guard lock(FLock);
    FPort = port;
}

std::string TArpClient::Host() const
{
    std::lock_guard lock(FLock);
    return FHost;
}

int TArpClient::OwnPort() const
{
    std::lock_guard lock(FLock);
    return FOwnPort;
}

int TArpClient::OwnPortMin() const
{
    std::lock_guard lock(FLock);
    return FOwnPortMin;
}

int TArpClient::OwnPortMax() const
{
    std::lock_guard lock(FLock);
    return FOwnPortMax;
}

// The socket takes the ports at its next bind (StartClient).
void TArpClient::SetOwnPort(int port)
{
    std::lock_guard lock(FLock);
    FOwnPort = port;
}

void TArpClient::SetOwnPortMin(int port)
{
    std::lock_guard lock(FLock);
    FOwnPortMin = port;
}

void TArpClient::SetOwnPortMax(int port)
{
    std::lock_guard lock(FLock);
    FOwnPortMax = port;
}

bool TArpClient::BroadcastEnabled() const
{
    std::lock_guard lock(FSocketLock);
    return FSocket.Broadcast();
}

std::string TArpClient::ResolvedHost() const
{
    std::lock_guard lock(FLock);
    return FResolvedHost;
}

int TArpClient::ResolvedPort() const
{
    std::lock_guard lock(FLock);
    return FResolvedPort;
}

bool TArpClient::Active() const
{
    std::lock_guard lock(FSocketLock);
    return FSocket.Allocated();
}

void TArpClient::Deactivate()
{
    std::lock_guard lock(FSocketLock);
    FSocket.Close();
}

void TArpClient::SetQueryTimeout(uint32_t ms)
{
    FTask->SetTimeout(ms);
}

void TArpClient::Trace(const std::string& text) const
{
    if (FOnTrace)
        FOnTrace(text);
}

void TArpClient::Error(const std::string& text) const
{
    if (FOnError)
        FOnError(text);
}

std::string TArpClient::GetBroadcastAddress()
{
    const TIPv4Address own = FirstLocalIPv4();
    std::lock_guard lock(FLock);
    FOwnAddress = own.Address;
    // The interface knows its network; the address arithmetic is for one that does not say.
    return ArpAddressText(own.Broadcast != 0 ? own.Broadcast : ArpBroadcastAddress(own.Address, FArpMask));
}

bool TArpClient::IsInScope(const std::string& address) const
{
    std::lock_guard lock(FLock);
    return MaskedEqual(FOwnAddress, ArpAddress(address), FArpMask);
}

bool TArpClient::StartClient(bool bind)
{
    int ownPort, ownPortMin, ownPortMax;
    const bool targeted = Guarded(TQuietReport(), false, [&] {
        const std::string broadcast = GetBroadcastAddress();
        std::lock_guard lock(FLock);
        FHost = broadcast;
        ownPort = FOwnPort;
        ownPortMin = FOwnPortMin;
        ownPortMax = FOwnPortMax;
        return true;
    });
    if (!targeted)
        return false;
    const auto bindFailed = [&](const char* what) { Error(ArpBindErrorText(ownPort, what)); };
    const bool bound = Guarded(bindFailed, false, [&] {
        std::lock_guard lock(FSocketLock);
        // The target is the broadcast address again, so the socket may broadcast again: a
        // client that once found a server must be able to search anew.
        FSocket.SetBroadcast(true);
        if (bind && (ownPort != 0 || (ownPortMin != 0 && ownPortMax != 0))) {
            FSocket.Close();
            FSocket.Bind("", CheckedPort(ownPort), CheckedPort(ownPortMin), CheckedPort(ownPortMax));
        } else if (!FSocket.Allocated()) {
            // A started client is active; without an explicit bind the system gives the
            // socket a free port at its first send.
            FSocket.Allocate();
        }
        return true;
    });
    if (!bound)
        return false;
    Trace("Client started");
    return true;
}

void TArpClient::SendRecord(const TArpRecord& record, const std::string& ip, int port)
{
    std::lock_guard lock(FSocketLock);
    FSocket.SendTo(ip, CheckedPort(port), &record, sizeof record);
}

int TArpClient::ReceiveRecord(TArpRecord& record, uint32_t timeoutMs)
{
    std::lock_guard lock(FSocketLock);
    if (!FSocket.Allocated())
        return -1;
    return timeoutMs == 0 ? FSocket.TryReceiveFrom(&record, sizeof record)
                          : FSocket.ReceiveFrom(&record, sizeof record, timeoutMs);
}

void TArpClient::DiscardWaiting()
{
    std::lock_guard lock(FSocketLock);
    if (!FSocket.Allocated())
        return;
    TArpRecord scrap;
    for (int i = 0; i < ARP_DISCARD_LIMIT && FSocket.TryReceiveFrom(&scrap, sizeof scrap) >= 0; ++i) {
    }
}

void TArpClient::SendAck()
{
    std::string host;
    int port;
    {
        std::lock_guard lock(FLock);
        BuildArpRecord(FQuery, ArpAddressText(FOwnAddress), static_cast<uint32_t>(FPort));
        host = FHost;
        port = FPort;
    }
    FQuery.Code = arpAck;
    // The acknowledgement only informs the server; a lost one changes nothing.
    GuardedVoid(TQuietReport(), [&] { SendRecord(FQuery, host, port); });
}

int TArpClient::Resolve(uint32_t command, TArpRecord* record)
{
    if (command == arpResolveServer) {
        Trace("Resolve ZEL...");
        {
            std::lock_guard lock(FLock);
            BuildArpRecord(FQuery, ArpAddressText(FOwnAddress), static_cast<uint32_t>(FPort));
        }
        FTask->RunCommand(arpResolveServer, &FQuery, true);
        if (FTask->Status() != ARP_TASK_DONE)
            return 1;
        Trace("OK ");
        Trace("Received from " + ArpRecordToText(FQuery) + "<ACK ");
        const std::string resolvedHost = ArpRecordName(FQuery);
        const int resolvedPort = static_cast<int>(FQuery.Port);
        {
            std::lock_guard lock(FLock);
            FResolvedHost = resolvedHost;
            FResolvedPort = resolvedPort;
        }
        if (record)
            *record = FQuery;
        SendAck();
        {
            std::lock_guard lock(FLock);
            FHost = resolvedHost;
            FPort = resolvedPort;
        }
        std::lock_guard lock(FSocketLock);
        // A closed socket takes the setting when it is opened again.
        GuardedVoid(TQuietReport(), [&] { FSocket.SetBroadcast(false); });
        return 0;
    }
    if (command == arpResolveName) {
        Trace("Resolve...");
        if (!record) {
            Trace("Missing parameter!");
            return 1;
        }
        {
            std::lock_guard lock(FLock);
            BuildArpRecord(FQuery, ArpAddressText(FOwnAddress), static_cast<uint32_t>(FPort));
        }
        SetArpQueryName(FQuery, ArpRecordName(*record, ARP_QUERY_NAME_SIZE));
        FTask->RunCommand(arpResolveName, &FQuery, true);
        if (FTask->Status() != ARP_TASK_DONE)
            return 1;
        Trace("OK ");
        Trace("Received from " + ArpRecordToText(FQuery) + "<ACK ");
        *record = FQuery;
        SendAck();
        return 0;
    }
    return 1;
}

}  // namespace zel
