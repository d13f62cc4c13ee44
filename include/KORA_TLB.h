// KORA's network interfaces: the base IVANT shared by client and server objects, and the
// host's event sink IKORAEvent. Slot n of an interface is its n-th declared method.
#pragma once

#include "KoraTypes.h"

struct IKORAEvent;

// Texts passed in are NUL-terminated UTF-16 (a BSTR or any such text); the callee copies
// what it keeps. Texts passed out are new BSTRs that the caller frees with SysFreeString.
struct IVANT : IUnknown {
    static constexpr GUID iid{0x31103F31, 0xE248, 0x488E, {0xA6, 0x32, 0xE1, 0x2C, 0x9E, 0x53, 0x48, 0x7A}};
    virtual int32_t GetState() = 0;                          // 3
    virtual void GetEventSink(IKORAEvent** sink) = 0;        // 4
    virtual void GetAppVersion(BSTR* text) = 0;              // 5
    virtual void GetAppID(BSTR* text) = 0;                   // 6
    virtual int32_t GetArpMask() = 0;                        // 7
    virtual void SetEventSink(IKORAEvent* sink) = 0;         // 8
    virtual void SetAppVersion(const char16_t* text) = 0;    // 9
    virtual void SetAppID(const char16_t* text) = 0;         // 10
    virtual void SetArpMask(int32_t mask) = 0;               // 11
    virtual void GetLocalIP(BSTR* text) = 0;                 // 12
    virtual void GetLocalHostName(BSTR* text) = 0;           // 13
    virtual void GetLocalAddresses(BSTR* text) = 0;          // 14
    virtual void GetServicePorts(BSTR* text) = 0;            // 15
    virtual int64_t GetProtocolVersion() = 0;                // 16
    // 17-33: reserved, kept so that the slots of derived interfaces keep their numbers.
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT Reserved22() = 0;
    virtual HRESULT Reserved23() = 0;
    virtual HRESULT Reserved24() = 0;
    virtual HRESULT Reserved25() = 0;
    virtual HRESULT Reserved26() = 0;
    virtual HRESULT Reserved27() = 0;
    virtual HRESULT Reserved28() = 0;
    virtual HRESULT Reserved29() = 0;
    virtual HRESULT Reserved30() = 0;
    virtual HRESULT Reserved31() = 0;
    virtual HRESULT Reserved32() = 0;
    virtual HRESULT Reserved33() = 0;
};

// The server object: its TCP listener, discovery server, heartbeat watchdog and client list.
struct IVantServer : IVANT {
    static constexpr GUID iid{0x984E2C07, 0x2EA8, 0x4DD0, {0x8D, 0x18, 0x84, 0x9A, 0x46, 0x4F, 0x9F, 0xA2}};
    virtual void GetBindAddress(BSTR* text) = 0;             // 34
    virtual int32_t GetBindPort() = 0;                       // 35
    virtual int32_t GetArpdPort() = 0;                       // 36
    virtual uint32_t GetLifepingCycle() = 0;                 // 37
    virtual bool GetActive() = 0;                            // 38
    virtual void SetBindAddress(const char16_t* addr) = 0;   // 39
    virtual void SetBindPort(int32_t port) = 0;              // 40
    virtual void SetArpdPort(int32_t port) = 0;              // 41
    virtual void SetLifepingCycle(uint32_t ms) = 0;          // 42
    virtual void SetActive(bool active) = 0;                 // 43
    virtual bool CanShutdown() = 0;                          // 44
    // 45, 46: reserved, kept so that the later slots keep their numbers.
    virtual HRESULT Reserved45() = 0;
    virtual HRESULT Reserved46() = 0;
    virtual int32_t GetClientCount() = 0;                    // 47
    virtual void KillClient(const char16_t* ip, int32_t port) = 0; // 48
    virtual void SuspendWorker() = 0;                        // 49
};

// Implemented by the host; called by the library from its own threads. Texts are valid
// only during the call.
struct IKORAEvent : IUnknown {
    static constexpr GUID iid{0x0DB6C9AD, 0x7868, 0x4F5C, {0xA4, 0xFE, 0x6A, 0x8B, 0x0A, 0x96, 0xA9, 0x0C}};
    virtual void ClientListChanged(const char16_t* list) = 0;          // 3
    virtual void LogMessage(int32_t kind, const char16_t* text) = 0;   // 4
    virtual void ConnectRequest(const char16_t* text, bool* accept) = 0; // 5
    virtual void PeerConnected(const char16_t* text) = 0;              // 6
    virtual void PeerDisconnected() = 0;                               // 7
};

// Log kinds of IKORAEvent::LogMessage.
constexpr int32_t KORA_LOG_LIFECYCLE = 0;
constexpr int32_t KORA_LOG_WARNING = 1;
constexpr int32_t KORA_LOG_TRACE = 2;
