// A client object for window tests: it answers from fields the test sets, records what the
// window hands it, and reports its connects through the event sink as the library would.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/WideString.h"
#include "tests/common/FakeVant.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// Answers come from the public fields, each recorded call goes into Calls, and Connect and
// ConnectTo both run through Finish.
class TFakeVantClient final : public TFakeVant<IVantClient> {
public:
    // What the fake answers.
    std::atomic<bool> Connected{false};
    // Any nonzero value is returned unchanged and leaves Connected as it was.
    std::atomic<int32_t> ConnectResult{0};  // Connect and ConnectTo; 0 connects
    std::atomic<int> ConnectDelayMs{0};     // time a connect takes
    int64_t RemoteVersion = 100000002;      // 1.0.0.2
    bool RemoteVersionKnown = true;
    std::string ServerHost = "192.168.77.1";
    int32_t ServerPort = 32095;
    int32_t ArpMask = 0x00FFFFFF;  // FF FF FF 00 in address order

    // What the window did.
    std::mutex Lock;
    // Calls is touched only under Lock; CallList and CountOf take the lock before reading it.
    std::vector<std::string> Calls;  // "Connect", "ConnectTo host:port", "Disconnect", setters
    std::string AppVersion, AppID, BindingAddress;
    int32_t BindingPort = 0, ArpcPort = 32096, ArpcMinPort = 0, ArpcMaxPort = 0, ArpdPort = 32097;
    bool BindFluctuating = true;
    // SetEventSink stores this pointer, and Finish logs the outcome of each connect through it.
    IKORAEvent* Sink = nullptr;
    // Runs inside Connect and ConnectTo, where the library's waits run the window's events.
    std::function<void()> DuringConnect;

    // Returns a copy, so the caller can inspect the calls without holding the lock.
    std::vector<std::string> CallList()
    {
        std::lock_guard lock(Lock);
        return Calls;
    }
    // Counts exact matches only, so CountOf("Connect") does not count any "ConnectTo host:port"
    // entries.
    int CountOf(const std::string& call)
    {
        std::lock_guard lock(Lock);
        int n = 0;
        for (const std::string& c : Calls)
            n += c == call;
        return n;
    }

    // IVANT
    int32_t GetState() override { return 0; }
    void GetEventSink(IKORAEvent** sink) override { zel::AssignInterface(sink, Sink); }
    void GetAppVersion(BSTR* text) override { zel::SetOutText(text, AppVersion); }
    void GetAppID(BSTR* text) override { zel::SetOutText(text, AppID); }
    int32_t GetArpMask() override { return ArpMask; }
    void SetEventSink(IKORAEvent* sink) override
    {
        // A null sink is recorded under its own name, so a test can tell clearing the sink from
        // setting it.
        Record(sink ? "SetEventSink" : "SetEventSink(nil)");
        Sink = sink;
    }
    // The application version and ID setters store their text without recording a call.
    void SetAppVersion(const char16_t* text) override { AppVersion = zel::WideToStr(text); }
    void SetAppID(const char16_t* text) override { AppID = zel::WideToStr(text); }
    void SetArpMask(int32_t mask) override
    {
        Record("SetArpMask");
        ArpMask = mask;
    }
    void GetLocalAddresses(BSTR* text) override { zel::SetOutText(text, "192.168.77.1"); }
    void GetServicePorts(BSTR* text) override { zel::SetOutText(text, ""); }

    // IVantClient
    void GetServerHost(BSTR* text) override { zel::SetOutText(text, Connected ? ServerHost : ""); }
    int32_t GetServerPort() override { return Connected ? ServerPort : 0; }
    void GetBindingAddress(BSTR* text) override { zel::SetOutText(text, BindingAddress); }
    int32_t GetBindingPort() override { return BindingPort; }
    bool GetBindFluctuating() override { return BindFluctuating; }
    int32_t GetArpcPort() override { return ArpcPort; }
    int32_t GetArpcMinPort() override { return ArpcMinPort; }
    int32_t GetArpcMaxPort() override { return ArpcMaxPort; }
    int32_t GetArpdPort() override { return ArpdPort; }
    void SetBindingAddress(const char16_t* address) override
    {
        Record("SetBindingAddress");
        BindingAddress = zel::WideToStr(address);
    }
    void SetBindingPort(int32_t port) override
    {
        Record("SetBindingPort");
        // While BindFluctuating is true the port is stored as 0, so SetBindingPort(5000) leaves 0
        // unless SetBindFluctuating(false) came first.
        BindingPort = BindFluctuating ? 0 : port;
    }
    void SetBindFluctuating(bool value) override
    {
        Record("SetBindFluctuating");
        BindFluctuating = value;
        // Turning fluctuation off keeps the 0 until SetBindingPort is called again.
        if (value)
            BindingPort = 0;
    }
    void SetArpcPort(int32_t port) override
    {
        Record("SetArpcPort");
        ArpcPort = port;
    }
    void SetArpcMinPort(int32_t port) override
    {
        Record("SetArpcMinPort");
        ArpcMinPort = port;
    }
    void SetArpcMaxPort(int32_t port) override
    {
        Record("SetArpcMaxPort");
        ArpcMaxPort = port;
    }
    void SetArpdPort(int32_t port) override
    {
        Record("SetArpdPort");
        ArpdPort = port;
    }
    int32_t Connect() override
    {
        Record("Connect");
        return Finish();
    }
    int32_t ConnectTo(const char16_t* host, uint16_t port) override
    {
        // The entry holds the host and port as passed, for example "ConnectTo server:4711".
        Record("ConnectTo " + zel::WideToStr(host) + ":" + std::to_string(port));
        return Finish();
    }
    bool IsConnected() override { return Connected; }
    bool Disconnect() override
    {
        Record("Disconnect");
        // Disconnect always succeeds and always clears Connected.
        Connected = false;
        return true;
    }
    int32_t GetRemoteProtocolVersion(int64_t* version) override
    {
        // Fails with E_FAIL when not connected or when the version is marked unknown, leaving
        // *version untouched.
        if (!Connected || !RemoteVersionKnown)
            return E_FAIL;
        *version = RemoteVersion;
        return 0;
    }
    // Every reserved slot returns E_NOTIMPL.
    HRESULT Reserved55() override { return E_NOTIMPL; }
    HRESULT Reserved56() override { return E_NOTIMPL; }
    HRESULT Reserved57() override { return E_NOTIMPL; }
    HRESULT Reserved58() override { return E_NOTIMPL; }
    void Signal(int32_t code) override { Record("Signal " + std::to_string(code)); }
    void GetArpcBroadcastAddress(BSTR* text) override { zel::SetOutText(text, "192.168.77.255"); }
    void SuspendWorker() override { Record("SuspendWorker"); }

private:
    void Record(const std::string& call)
    {
        std::lock_guard lock(Lock);
        Calls.push_back(call);
    }
    // DuringConnect runs before Connected changes, then the delay passes, then ConnectResult is
    // read, so a callback may still change the outcome. Connected is set before the sink hears, so
    // a handler sees the new state.
    int32_t Finish()
    {
        if (DuringConnect)
            DuringConnect();
        if (ConnectDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ConnectDelayMs.load()));
        const int32_t code = ConnectResult;
        if (code == 0)
            Connected = true;
        if (Sink)
            Sink->LogMessage(1, code == 0 ? u"Proof cycle 300 retreived" : u"No server found!");
        return code;
    }
};

}  // namespace zeltest
