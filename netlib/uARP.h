// Discovery: the 76-byte record that client and server exchange by UDP, its codes, checks
// and text, the scope-mask arithmetic both sides share, and TARPTask, the command-task
// thread on which the discovery client runs each query.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// Datagram codes.
constexpr uint32_t arpAck = 0x00000001;
constexpr uint32_t arpNotFound = 0x00000002;
constexpr uint32_t arpWhoIsServer = 0x00020001;
constexpr uint32_t arpWhoIsName = 0x00020002;
constexpr uint32_t arpIsServer = 0x00110001;
constexpr uint32_t arpIsAt = 0x00110002;

// Commands of the discovery client's task (never on the wire).
constexpr uint32_t arpResolveServer = 0x02000001;
constexpr uint32_t arpResolveName = 0x02000002;

constexpr size_t ARP_RECORD_SIZE = 76;
constexpr size_t ARP_NAME_SIZE = 16;
// A queried name runs on from the name field to the end of the record.
constexpr size_t ARP_QUERY_NAME_SIZE = 56;

// The record as it travels: all integers little-endian, so the struct is the wire image on
// this (little-endian) platform.
struct TArpRecord {
    uint8_t Signature[4];  // "BCST"
    uint32_t Reserved1;
    uint32_t ProcessId;
    uint32_t Code;
    uint32_t Reserved2;
    char Name[ARP_NAME_SIZE];  // NUL-padded; 16 characters leave no NUL
    uint32_t Port;
    char RegHost[ARP_NAME_SIZE];  // arpIsAt only
    uint32_t RegPort;             // arpIsAt only
    uint8_t Reserved3[16];

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
};
static_assert(sizeof(TArpRecord) == ARP_RECORD_SIZE);
static_assert(offsetof(TArpRecord, Name) == 20 && offsetof(TArpRecord, Port) == 36);
static_assert(offsetof(TArpRecord, RegHost) == 40 && offsetof(TArpRecord, RegPort) == 56);
static_assert(std::endian::native == std::endian::little, "the record is read and written in place");

// Zeroes the record; sets signature, own process id and port; copies the first 16
// characters of name. The caller sets the code.
void BuildArpRecord(TArpRecord& record, const std::string& name, uint32_t port);
// The signature matches and, when a length is given, it is the record's size.
bool IsValidArpRecord(const TArpRecord* record, std::optional<size_t> length = std::nullopt);
bool IsOwnArpRecord(const TArpRecord& record);
// "name:port" for a valid record, "0.0.0.0:0" otherwise.
std::string ArpRecordToText(const TArpRecord& record);

// The text at the name field up to its first NUL: at most 16 characters, or at most 56 for
// the name of an arpWhoIsName query.
std::string ArpRecordName(const TArpRecord& record, size_t maxLength = ARP_NAME_SIZE);
// Writes a queried name (up to 56 characters) from the name field on: the name field is
// cleared first, and a NUL ends the name where there is room.
void SetArpQueryName(TArpRecord& record, const std::string& name);
// Copies text (at most size characters) into a NUL-padded field.
void SetArpField(char* field, size_t size, const std::string& text);

uint32_t OwnProcessId();

// Addresses and scope masks are four octets in address order, held in memory order
// (255.255.255.0 is the bytes FF FF FF 00), so masking is a plain bitwise and.
uint32_t ArpAddress(const std::string& dotted);  // 0 when the text is no dotted address
std::string ArpAddressText(uint32_t address);
uint32_t ArpOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// False when mask is 0; else whether a and b agree under the mask.
bool MaskedEqual(uint32_t a, uint32_t b, uint32_t mask);
// The class mask of a private address: 10/8, 172.16-31 as class B (255.255.0.0),
// 192.168 as 255.255.255.0. False for any other address.
bool GetPrivateClassMask(uint32_t address, uint32_t& mask);

// What the discovery client and server report when their socket cannot take its port.
std::string ArpBindErrorText(int port, const char* what);

// Task status codes.
constexpr int32_t ARP_TASK_DONE = 0;
constexpr int32_t ARP_TASK_TIMEOUT = -1;
constexpr int32_t ARP_TASK_FAILED = -2;
constexpr int32_t ARP_TASK_TERMINATED = -3;
constexpr int32_t ARP_TASK_RUNNING = -5;

// Runs one query at a time on its own thread: starts it, polls for answers on a 200 ms
// tick, accepts an answer and gives up after the time-out, reporting one status code.
class TARPTask {
public:
    TARPTask();
    TARPTask(const TARPTask&) = delete;
    TARPTask& operator=(const TARPTask&) = delete;
    virtual ~TARPTask();

    // Starts a command that sends and receives into record (owned by the caller). With
    // wait, returns when the command is done, dispatching the calling thread's messages;
    // once the application is quitting it returns at once, the command ended as a time-out
    // and the record no longer in the task's hands.
    void RunCommand(uint32_t command, TArpRecord* record, bool wait);
    void StopTask();
    // Waits for the thread to end (after StopTask).
    void WaitFor();
    // Called by OnTick when a datagram worth examining has arrived.
    void SignalResponse();

    int32_t Status() const { return FStatus.load(); }
    uint32_t Timeout() const { return FTimeout; }
    void SetTimeout(uint32_t ms) { FTimeout = ms; }
    bool Terminated() const { return FTerminated.load(); }

protected:
    virtual void OnResponse(uint32_t command, int32_t& status);
    // 0 when the command started; any other value means the start failed.
    virtual int32_t OnStart(uint32_t command);
    virtual void OnTick();

    // Stops and joins the thread; a derived class calls it in its destructor, so that
    // the thread never calls into a half-destroyed object.
    void Shutdown();

    // Written by the owner before the start event, read by the task thread.
    std::atomic<TArpRecord*> FRecord{nullptr};
    std::atomic<uint32_t> FCommand{0};

private:
    void Execute();
    void ClearEvents();
    void CancelTimers();
    void Finish(int32_t status);
    // Cancels the running command and waits until the task has let go of its record.
    void Abandon();

    TEvent FTerminate{true};
    TEvent FCancel{true};
    TEvent FStart{true};
    TEvent FResponse{true};
    TEvent FDone{true};
    TEvent FCancelled{true};  // the task took the cancel and holds no record
    TWaitableTimer FTimeoutTimer;
    TWaitableTimer FTickTimer;
    std::atomic<uint32_t> FTimeout{2000};
    std::atomic<bool> FArmed{false};
    std::atomic<int32_t> FStatus{0};
    std::atomic<bool> FTerminated{false};
    TThreadGate FGate{true};
    TNativeThread FThread;
};

}  // namespace zel
