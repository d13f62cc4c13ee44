// A server object of our own for the window tests: it answers the main window's calls with
// what the test sets up and records what the window asks of it.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/WideString.h"
#include "tests/common/FakeVant.h"

#include <string>
#include <utility>
#include <vector>

namespace zeltest {

// A fake IVantServer whose getters return the public fields and whose setters store into them, so
// a test can set up answers and read back what the window wrote.
class TFakeVantServer final : public TFakeVant<IVantServer> {
public:
    // What SetActive(true) leads to: the state code and whether the server is then active.
    int32_t StartState = 0;
    bool StartsActive = true;
    int32_t ClientCount = 0;
    bool ShutdownAllowed = true;
    int32_t ArpMask = 0x00FFFFFF;
    // Entries separated by CR LF, with one empty line among them.
    std::string ServicePorts = "Any\r\n80: http\r\n\r\n443: https\r\n";
    std::string LocalAddresses = "127.0.0.1\r\n192.168.77.1\r\n";

    // What the window did.
    bool Active = false;
    int StartCalls = 0;
    bool Suspended = false;
    std::string BindAddress;
    int32_t BindPort = 0;
    int32_t ArpdPort = 0;
    uint32_t LifepingCycle = 0;
    std::string AppID;
    std::vector<std::pair<std::string, int32_t>> Killed;
    // Set only by SetEventSink; GetEventSink hands it out through AssignInterface.
    zel::ComPtr<IKORAEvent> Sink;

    // FState changes only through SetActive.
    int32_t GetState() override { return FState; }
    void GetEventSink(IKORAEvent** sink) override { zel::AssignInterface(sink, Sink.Get()); }
    void GetAppVersion(BSTR* text) override { zel::SetOutText(text, ""); }
    void GetAppID(BSTR* text) override { zel::SetOutText(text, AppID); }
    int32_t GetArpMask() override { return ArpMask; }
    void SetEventSink(IKORAEvent* sink) override { Sink = sink; }
    void SetAppVersion(const char16_t*) override {}
    void SetAppID(const char16_t* text) override { AppID = zel::WideToStr(text); }
    void SetArpMask(int32_t mask) override { ArpMask = mask; }
    void GetLocalAddresses(BSTR* text) override { zel::SetOutText(text, LocalAddresses); }
    void GetServicePorts(BSTR* text) override { zel::SetOutText(text, ServicePorts); }

    void GetBindAddress(BSTR* text) override { zel::SetOutText(text, BindAddress); }
    int32_t GetBindPort() override { return BindPort; }
    int32_t GetArpdPort() override { return ArpdPort; }
    uint32_t GetLifepingCycle() override { return LifepingCycle; }
    bool GetActive() override { return Active; }
    void SetBindAddress(const char16_t* address) override { BindAddress = zel::WideToStr(address); }
    void SetBindPort(int32_t port) override { BindPort = port; }
    void SetArpdPort(int32_t port) override { ArpdPort = port; }
    void SetLifepingCycle(uint32_t ms) override { LifepingCycle = ms; }
    // A call that repeats the current state does nothing and is not counted. Starting counts the
    // call and takes the state and activity from StartState and StartsActive. A start can
    // therefore leave Active false, and the next SetActive(true) counts again. Stopping always
    // sets state 2 and inactive.
    void SetActive(bool active) override
    {
        if (active == Active)
            return;
        if (active) {
            ++StartCalls;
            Active = StartsActive;
            FState = StartState;
        } else {
            Active = false;
            FState = 2;
        }
    }
    bool CanShutdown() override { return ShutdownAllowed; }
    HRESULT Reserved45() override { return E_NOTIMPL; }
    HRESULT Reserved46() override { return E_NOTIMPL; }
    int32_t GetClientCount() override { return ClientCount; }
    // Each kill is kept in call order, with duplicates.
    void KillClient(const char16_t* ip, int32_t port) override { Killed.emplace_back(zel::WideToStr(ip), port); }
    void SuspendWorker() override { Suspended = true; }

private:
    int32_t FState = 0;
};

}  // namespace zeltest
