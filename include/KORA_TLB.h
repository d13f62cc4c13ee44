// KORA's network interfaces: the base IVANT shared by client and server objects, and the
// host's event sink IKORAEvent. Slot n of an interface is its n-th declared method.
#pragma once

#include "include/KoraTypes.h"

struct IKORAEvent;

// Texts passed in are NUL-terminated UTF-16 (a BSTR or any such text); the callee copies
// what it keeps. Texts passed out are new BSTRs that the caller frees with SysFreeString.
struct IVANT : IUnknown {
    static constexpr GUID iid{0x31103F31, 0xE248, 0x488E, {0xA6, 0x32, 0xE1, 0x2C, 0x9E, 0x53, 0x48, 0x7A}};
    virtual int32_t GetState() = 0;                        // 3
    virtual void GetEventSink(IKORAEvent** sink) = 0;      // 4
    virtual void GetAppVersion(BSTR* text) = 0;            // 5
    virtual void GetAppID(BSTR* text) = 0;                 // 6
    virtual int32_t GetArpMask() = 0;                      // 7
    virtual void SetEventSink(IKORAEvent* sink) = 0;       // 8
    virtual void SetAppVersion(const char16_t* text) = 0;  // 9
    virtual void SetAppID(const char16_t* text) = 0;       // 10
    virtual void SetArpMask(int32_t mask) = 0;             // 11
    virtual void GetLocalIP(BSTR* text) = 0;               // 12
    virtual void GetLocalHostName(BSTR* text) = 0;         // 13
    virtual void GetLocalAddresses(BSTR* text) = 0;        // 14
    virtual void GetServicePorts(BSTR* text) = 0;          // 15
    virtual int64_t GetProtocolVersion() = 0;              // 16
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

// Implemented by the host; called by the library from its own threads. Texts are valid
// only during the call.
struct IKORAEvent : IUnknown {
    static constexpr GUID iid{0x0DB6C9AD, 0x7868, 0x4F5C, {0xA4, 0xFE, 0x6A, 0x8B, 0x0A, 0x96, 0xA9, 0x0C}};
    virtual void ClientListChanged(const char16_t* list) = 0;             // 3
    virtual void LogMessage(int32_t kind, const char16_t* text) = 0;      // 4
    virtual void ConnectRequest(const char16_t* text, bool* accept) = 0;  // 5
    virtual void PeerConnected(const char16_t* text) = 0;                 // 6
    virtual void PeerDisconnected() = 0;                                  // 7
};

// Where client and server meet unless a host sets otherwise: the server's TCP command port,
// the discovery client's own UDP port and the discovery server's UDP port; and the name
// under which the discovery server tells where the TCP listener is.
constexpr int32_t KORA_COMMAND_PORT = 32095;
constexpr int32_t KORA_ARP_CLIENT_PORT = 32096;
constexpr int32_t KORA_ARP_SERVER_PORT = 32097;
constexpr const char* KORA_LISTENER_NAME = "ZELMASTER";

// The discovery scope mask both ends start with (its bytes in memory order are the octets
// 255.255.255.0), and the server's heartbeat cycle in milliseconds.
constexpr int32_t KORA_DEFAULT_ARP_MASK = 0x00FFFFFF;
constexpr uint32_t KORA_DEFAULT_LIFEPING_CYCLE = 300000;

// Log kinds of IKORAEvent::LogMessage.
constexpr int32_t KORA_LOG_LIFECYCLE = 0;
constexpr int32_t KORA_LOG_WARNING = 1;
constexpr int32_t KORA_LOG_TRACE = 2;

// The client object: finds the server, logs in and keeps its heartbeat. Connect results are
// the codes below.
struct IVantClient : IVANT {
    static constexpr GUID iid{0xEB0C3F81, 0x61B9, 0x4121, {0xB9, 0x1F, 0xC2, 0x54, 0xE6, 0x7A, 0xAC, 0x8C}};
    virtual void GetServerHost(BSTR* text) = 0;                          // 34
    virtual int32_t GetServerPort() = 0;                                 // 35
    virtual void GetBindingAddress(BSTR* text) = 0;                      // 36
    virtual int32_t GetBindingPort() = 0;                                // 37
    virtual bool GetBindFluctuating() = 0;                               // 38
    virtual int32_t GetArpcPort() = 0;                                   // 39
    virtual int32_t GetArpcMinPort() = 0;                                // 40
    virtual int32_t GetArpcMaxPort() = 0;                                // 41
    virtual int32_t GetArpdPort() = 0;                                   // 42
    virtual void SetBindingAddress(const char16_t* address) = 0;         // 43
    virtual void SetBindingPort(int32_t port) = 0;                       // 44
    virtual void SetBindFluctuating(bool value) = 0;                     // 45
    virtual void SetArpcPort(int32_t port) = 0;                          // 46
    virtual void SetArpcMinPort(int32_t port) = 0;                       // 47
    virtual void SetArpcMaxPort(int32_t port) = 0;                       // 48
    virtual void SetArpdPort(int32_t port) = 0;                          // 49
    virtual int32_t Connect() = 0;                                       // 50
    virtual int32_t ConnectTo(const char16_t* host, uint16_t port) = 0;  // 51
    virtual bool IsConnected() = 0;                                      // 52
    virtual bool Disconnect() = 0;                                       // 53
    virtual int32_t GetRemoteProtocolVersion(int64_t* version) = 0;      // 54
    virtual HRESULT Reserved55() = 0;                                    // 55-58: reserved
    virtual HRESULT Reserved56() = 0;
    virtual HRESULT Reserved57() = 0;
    virtual HRESULT Reserved58() = 0;
    virtual void Signal(int32_t code) = 0;                 // 59
    virtual void GetArpcBroadcastAddress(BSTR* text) = 0;  // 60
    virtual void SuspendWorker() = 0;                      // 61
};

// Connect result codes of the client object.
constexpr int32_t KORA_E_NO_NETWORK = static_cast<int32_t>(0x80000001u);
constexpr int32_t KORA_E_ARP_START = static_cast<int32_t>(0x80000002u);
constexpr int32_t KORA_E_CONNECT = static_cast<int32_t>(0x80000003u);
constexpr int32_t KORA_E_NO_SERVER = static_cast<int32_t>(0x80000004u);
constexpr int32_t KORA_E_NO_REACTION = static_cast<int32_t>(0x80000005u);
constexpr int32_t KORA_E_LOGIN_REFUSED = static_cast<int32_t>(0x80000006u);
constexpr int32_t KORA_E_APPVERSION = static_cast<int32_t>(0x80000007u);
constexpr int32_t KORA_E_APPID = static_cast<int32_t>(0x80000008u);
constexpr int32_t KORA_E_HOST_NAME = static_cast<int32_t>(0x80000009u);
constexpr int32_t KORA_E_ARP_RESOLVE = static_cast<int32_t>(0x8000000Au);

struct TKoraResultName {
    uint32_t Code;
    const char* Name;
};

// The result-name table (0x80000001 to 0x8000000A, in code order) and the general table.
inline constexpr TKoraResultName KORA_RESULT_NAMES[] = {
    {0x80000001u, "NO NETWOK INSTALLED"},
    {0x80000002u, "ARP COULD NOT START"},
    {0x80000003u, "COULD NOT CONNECT TO SERVER ADRESS"},
    {0x80000004u, "NO SERVER FOUND"},
    {0x80000005u, "SERVER DID NOT REACT"},
    {0x80000006u, "LOGIN REFUSED"},
    {0x80000007u, "WRONG APPVERSION"},
    {0x80000008u, "WRONG APPID"},
    {0x80000009u, "COULD NOT RESOLVE HOST NAME"},
    {0x8000000Au, "ARP COULD NOT RESOLVE SERVER ADRESS"},
};
inline constexpr TKoraResultName KORA_GENERAL_NAMES[] = {
    {0x00000000u, "OK"},
    {0x00000001u, "FALSE"},
    {0x80004005u, "FAIL!"},
};

// The name of a code in one of the tables, or nullptr when it has none.
template <size_t N>
inline const char* KoraLookupName(const TKoraResultName (&table)[N], int32_t code)
{
    for (const TKoraResultName& entry : table) {
        if (entry.Code == static_cast<uint32_t>(code))
            return entry.Name;
    }
    return nullptr;
}

// States of the server object (IVantServer::GetState): 0 after a start and at creation, 2
// after a stop; a failed start leaves a negative state.
constexpr int32_t KORA_SERVER_STARTED = 0;
constexpr int32_t KORA_SERVER_NOT_STOPPED = 1;
constexpr int32_t KORA_SERVER_STOPPED = 2;
constexpr int32_t KORA_SERVER_NO_NETWORK = -1;
constexpr int32_t KORA_SERVER_ARP_FAILED = -2;
constexpr int32_t KORA_SERVER_LISTEN_FAILED = -4;

// The server object: discovery server, TCP listener, connection list and watchdog.
struct IVantServer : IVANT {
    static constexpr GUID iid{0x984E2C07, 0x2EA8, 0x4DD0, {0x8D, 0x18, 0x84, 0x9A, 0x46, 0x4F, 0x9F, 0xA2}};
    virtual void GetBindAddress(BSTR* text) = 0;               // 34
    virtual int32_t GetBindPort() = 0;                         // 35
    virtual int32_t GetArpdPort() = 0;                         // 36
    virtual uint32_t GetLifepingCycle() = 0;                   // 37
    virtual bool GetActive() = 0;                              // 38
    virtual void SetBindAddress(const char16_t* address) = 0;  // 39
    virtual void SetBindPort(int32_t port) = 0;                // 40
    virtual void SetArpdPort(int32_t port) = 0;                // 41
    virtual void SetLifepingCycle(uint32_t ms) = 0;            // 42
    virtual void SetActive(bool active) = 0;                   // 43
    virtual bool CanShutdown() = 0;                            // 44
    virtual HRESULT Reserved45() = 0;                          // 45-46: reserved
    virtual HRESULT Reserved46() = 0;
    virtual int32_t GetClientCount() = 0;                           // 47
    virtual void KillClient(const char16_t* ip, int32_t port) = 0;  // 48
    virtual void SuspendWorker() = 0;                               // 49
};
