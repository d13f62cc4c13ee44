// TVANT: the common base of the library's client and server objects. It keeps the host's
// event sink, the application texts and the state code, answers the local-machine queries
// of IVANT, and is the one path for the library's log lines.
#pragma once

#include "platform/ComBase.h"
#include "platform/WideString.h"

#include "include/KORA_TLB.h"

#include <atomic>
#include <mutex>
#include <string>

namespace zel {

// The packed version number of the command protocol, "1.0.0.2".
constexpr int64_t KORA_PROTOCOL_VERSION = 100000002;

class TVANT {
public:
    TVANT() = default;
    TVANT(const TVANT&) = delete;
    TVANT& operator=(const TVANT&) = delete;
    virtual ~TVANT();

    // Calls the host's LogMessage when a sink is attached; otherwise the line is dropped.
    void SendLogMessage(const std::string& text, int32_t kind);
    void SendTraceMessage(const std::string& text) { SendLogMessage(text, KORA_LOG_TRACE); }
    // A report for the boundary guard (platform/Guard.h): the error goes to the host as a
    // warning line.
    auto HostWarning()
    {
        return [this](const char* what) { SendLogMessage(what, KORA_LOG_WARNING); };
    }

    // The current sink with a reference, or none. Safe against a concurrent SetEventSink.
    ComPtr<IKORAEvent> EventSink() const;
    void AttachEventSink(IKORAEvent* sink);
    // Whether a log line would reach anybody now; a caller may skip building its text.
    bool HasEventSink() const;

    std::string AppVersion() const;
    std::string AppID() const;
    void SetAppVersionText(const std::string& text);
    void SetAppIDText(const std::string& text);

    int32_t State() const { return FState.load(); }

    // Virtual slots: 0 and 1 belong to the client and server objects, 2 is answered here,
    // 3-19 are reserved, 20 suspends the object's worker thread.
    virtual int32_t GetArpMaskV() = 0;           // 0
    virtual void SetArpMaskV(int32_t mask) = 0;  // 1
    virtual int64_t GetProtocolVersionV();       // 2
    virtual HRESULT ReservedV(int slot);         // 3-19
    virtual void SuspendWorker() = 0;            // 20

    // The local-machine answers of IVANT, as 8-bit texts.
    static std::string LocalIP();
    static std::string LocalHostName();
    static std::string LocalAddressesText();
    static std::string ServicePortsText();

protected:
    std::atomic<int32_t> FState{0};

private:
    mutable std::mutex FFieldLock;  // guards the texts and the sink reference, never held across a call out
    std::string FAppVersion;
    std::string FAppID;
    ComPtr<IKORAEvent> FEventSink;
};

// True when at least one network interface is up.
bool IsNetworkPresent();

// IVANT's slots for an object whose interface Itf derives from IVANT; the object counts in
// liveCount while it exists.
template <class Itf>
class TVANTObject : public TComObject<Itf, IVANT>, public TVANT {
public:
    explicit TVANTObject(std::atomic<int32_t>* liveCount) : TComObject<Itf, IVANT>(liveCount) {}

    int32_t GetState() override { return State(); }
    void GetEventSink(IKORAEvent** sink) override
    {
        if (sink)
            *sink = EventSink().Detach();
    }
    void GetAppVersion(BSTR* text) override { SetOutText(text, AppVersion()); }
    void GetAppID(BSTR* text) override { SetOutText(text, AppID()); }
    int32_t GetArpMask() override { return GetArpMaskV(); }
    void SetEventSink(IKORAEvent* sink) override { AttachEventSink(sink); }
    void SetAppVersion(const char16_t* text) override { SetAppVersionText(WideToStr(text)); }
    void SetAppID(const char16_t* text) override { SetAppIDText(WideToStr(text)); }
    void SetArpMask(int32_t mask) override { SetArpMaskV(mask); }
    void GetLocalIP(BSTR* text) override { SetOutText(text, LocalIP()); }
    void GetLocalHostName(BSTR* text) override { SetOutText(text, LocalHostName()); }
    void GetLocalAddresses(BSTR* text) override { SetOutText(text, LocalAddressesText()); }
    void GetServicePorts(BSTR* text) override { SetOutText(text, ServicePortsText()); }
    int64_t GetProtocolVersion() override { return GetProtocolVersionV(); }
    HRESULT Reserved17() override { return ReservedV(3); }
    HRESULT Reserved18() override { return ReservedV(4); }
    HRESULT Reserved19() override { return ReservedV(5); }
    HRESULT Reserved20() override { return ReservedV(6); }
    HRESULT Reserved21() override { return ReservedV(7); }
    HRESULT Reserved22() override { return ReservedV(8); }
    HRESULT Reserved23() override { return ReservedV(9); }
    HRESULT Reserved24() override { return ReservedV(10); }
    HRESULT Reserved25() override { return ReservedV(11); }
    HRESULT Reserved26() override { return ReservedV(12); }
    HRESULT Reserved27() override { return ReservedV(13); }
    HRESULT Reserved28() override { return ReservedV(14); }
    HRESULT Reserved29() override { return ReservedV(15); }
    HRESULT Reserved30() override { return ReservedV(16); }
    HRESULT Reserved31() override { return ReservedV(17); }
    HRESULT Reserved32() override { return ReservedV(18); }
    HRESULT Reserved33() override { return ReservedV(19); }
};

}  // namespace zel
