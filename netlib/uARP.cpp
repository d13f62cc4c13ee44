#include "netlib/uARP.h"

#include "foundation/LogBook.h"
#include "platform/Guard.h"
#include "platform/NetInfo.h"
#include "platform/Pump.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zel {

namespace {

constexpr uint8_t ARP_SIGNATURE[4] = {'B', 'C', 'S', 'T'};

void Octets(uint32_t value, uint8_t out[4])
{
    std::memcpy(out, &value, 4);
}

// A failed step of the task thread goes to the log book; the thread goes on.
TLogBookReport TaskReport(const char* step)
{
    return {"KORA EXCEPTION:TARPTask.", step, "; "};
}

}  // namespace

uint32_t OwnProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

void SetArpField(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void BuildArpRecord(TArpRecord& record, const std::string& name, uint32_t port)
{
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.Signature, ARP_SIGNATURE, sizeof ARP_SIGNATURE);
    record.ProcessId = OwnProcessId();
    SetArpField(record.Name, sizeof record.Name, name);
    record.Port = port;
}

bool IsValidArpRecord(const TArpRecord* record, std::optional<size_t> length)
{
    if (!record || std::memcmp(record->Signature, ARP_SIGNATURE, sizeof ARP_SIGNATURE) != 0)
        return false;
    return !length || *length == ARP_RECORD_SIZE;
}

bool IsOwnArpRecord(const TArpRecord& record)
{
    return record.ProcessId == OwnProcessId();
}

std::string ArpRecordName(const TArpRecord& record, size_t maxLength)
{
    const char* start = record.Name;
    const size_t limit = std::min(maxLength, ARP_QUERY_NAME_SIZE);
    size_t n = 0;
    while (n < limit && start[n] != '\0')
        ++n;
    return std::string(start, n);
}

void SetArpQueryName(TArpRecord& record, const std::string& name)
{
    std::memset(record.Name, 0, sizeof record.Name);
    const size_t n = std::min(name.size(), ARP_QUERY_NAME_SIZE);
    uint8_t* at = record.Bytes() + offsetof(TArpRecord, Name);
    std::memcpy(at, name.data(), n);
    if (n < ARP_QUERY_NAME_SIZE)
        at[n] = 0;
}

std::string ArpRecordToText(const TArpRecord& record)
{
    if (!IsValidArpRecord(&record))
        return "0.0.0.0:0";
    return ArpRecordName(record) + ":" + std::to_string(record.Port);
}

uint32_t ArpOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t octets[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, octets, 4);
    return value;
}

uint32_t ArpAddress(const std::string& dotted)
{
    uint8_t o[4];
    if (!ParseIPv4(dotted, o))
        return 0;
    return ArpOctets(o[0], o[1], o[2], o[3]);
}

std::string ArpAddressText(uint32_t address)
{
    return IPv4Text(address);
}

bool MaskedEqual(uint32_t a, uint32_t b, uint32_t mask)
{
    return mask != 0 && (a & mask) == (b & mask);
}

std::string ArpBindErrorText(int port, const char* what)
{
    return "Could not bind to port " + std::to_string(port) + "\r\n" + what;
}

bool GetPrivateClassMask(uint32_t address, uint32_t& mask)
{
    uint8_t o[4];
    Octets(address, o);
    if (o[0] == 10) {
        mask = ArpOctets(255, 0, 0, 0);
        return true;
    }
    if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) {
        // Class B: each 172.16-31 network is taken as a /16 of its own.
        mask = ArpOctets(255, 255, 0, 0);
        return true;
    }
    if (o[0] == 192 && o[1] == 168) {
        mask = ArpOctets(255, 255, 255, 0);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------

TARPTask::TARPTask()
{
    // The thread waits behind the gate until the first command or the stop, so it never
    // runs while the object is still being constructed.
    if (!FThread.Start([this] {
            FGate.Pass();
            SetCurrentThreadLowestPriority();
            Execute();
        }))
        throw std::runtime_error("cannot start the discovery task thread");
}

TARPTask::~TARPTask()
{
    Shutdown();
}

void TARPTask::Shutdown()
{
    StopTask();
    WaitFor();
}

void TARPTask::OnResponse(uint32_t, int32_t&) {}

int32_t TARPTask::OnStart(uint32_t)
{
    return 0;
}

void TARPTask::OnTick() {}

void TARPTask::ClearEvents()
{
    // A cancel is never cleared here: however the command ends, the task's next wait answers
    // it, and the owner waiting in Abandon hears that the record is free.
    FStart.Reset();
    FResponse.Reset();
    FDone.Reset();
}

void TARPTask::CancelTimers()
{
    FTimeoutTimer.Cancel();
    FTickTimer.Cancel();
}

void TARPTask::Finish(int32_t status)
{
    FStatus = status;
    CancelTimers();
    ClearEvents();
    FDone.Set();
}

void TARPTask::RunCommand(uint32_t command, TArpRecord* record, bool wait)
{
    if (command == 0) {
        FStatus = ARP_TASK_FAILED;
        return;
    }
    // A quitting application waits for no answer: the query is not even sent, and ends as
    // one that timed out.
    if (wait && ApplicationQuitting()) {
        FStatus = ARP_TASK_TIMEOUT;
        return;
    }
    FCommand = command;
    FRecord = record;
    CancelTimers();
    FArmed = false;
    FCancel.Reset();
    ClearEvents();
    FCancelled.Reset();
    FGate.Resume();
    FStart.Set();
    if (!wait)
        return;
    while (!FDone.Wait(10)) {
        if (FTerminated)
            return;
        if (PumpMessages()) {
            Abandon();
            return;
        }
    }
}

void TARPTask::Abandon()
{
    // The task lets go of the record before its owner may use it again; a tick that is
    // reading ends within its budget.
    FCancel.Set();
    while (!FCancelled.Wait(10) && !FTerminated) {
    }
    if (FStatus == ARP_TASK_RUNNING)
        FStatus = ARP_TASK_TIMEOUT;
}

void TARPTask::StopTask()
{
    FGate.Resume();
    if (!FTerminated)
        FTerminate.Set();
}

void TARPTask::WaitFor()
{
    FThread.Join();
}

void TARPTask::SignalResponse()
{
    if (!FTerminated)
        FResponse.Set();
}

void TARPTask::Execute()
{
    TWaitable* const order[] = {&FTerminate, &FCancel, &FStart, &FTimeoutTimer, &FResponse, &FTickTimer};
    while (!FTerminated) {
        switch (WaitForAny(order, INFINITE_WAIT)) {
        case 0:
            FStatus = ARP_TASK_TERMINATED;
            FTerminated = true;
            break;
        case 1:
            FCancel.Reset();
            CancelTimers();
            ClearEvents();
            FCancelled.Set();
            break;
        case 2: {
            FStatus = ARP_TASK_RUNNING;
            ClearEvents();
            const uint32_t timeout = FTimeout;
            FTimeoutTimer.Start(timeout, timeout);
            FArmed = true;
            FTickTimer.Start(1, 200);
            const int32_t started = Guarded(TaskReport("OnStart"), -1, [&] { return OnStart(FCommand); });
            if (started != 0 || !FArmed)
                Finish(ARP_TASK_FAILED);
            break;
        }
        case 3: Finish(ARP_TASK_TIMEOUT); break;
        case 4: {
            FStatus = ARP_TASK_RUNNING;
            ClearEvents();
            const int32_t status = Guarded(TaskReport("OnResponse"), ARP_TASK_RUNNING, [&] {
                int32_t answer = ARP_TASK_RUNNING;
                OnResponse(FCommand, answer);
                return answer;
            });
            FStatus = status;
            if (status == ARP_TASK_DONE)
                Finish(ARP_TASK_DONE);
            break;
        }
        case 5:
            // After a failed tick the next one tries again.
            if (FArmed)
                GuardedVoid(TaskReport("OnTick"), [&] { OnTick(); });
            break;
        default:
            Finish(ARP_TASK_FAILED);
            SleepMs(10);  // a failing wait must not spin
            break;
        }
    }
}

}  // namespace zel
