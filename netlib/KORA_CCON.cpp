/*
 * TVANT keeps the host's event sink and the application texts behind one mutex and hands each out
 * as a copy, so callers work without the lock. Log lines take a referenced copy of the sink and
 * call the host outside the lock, so a sink swapped during a call is harmless. The local-machine
 * queries turn the platform's address and service lists into text with one CRLF-terminated item
 * per line.
 */
#include "netlib/KORA_CCON.h"

#include "platform/NetInfo.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zel {

TVANT::~TVANT()
{
    FEventSink.Reset();
}

ComPtr<IKORAEvent> TVANT::EventSink() const
{
    std::lock_guard lock(FFieldLock);
    return FEventSink;
}

bool TVANT::HasEventSink() const
{
    std::lock_guard lock(FFieldLock);
    return static_cast<bool>(FEventSink);
}

void TVANT::AttachEventSink(IKORAEvent* sink)
{
    ComPtr<IKORAEvent> old;
    {
        std::lock_guard lock(FFieldLock);
        old = std::move(FEventSink);
        FEventSink = sink;
    }
    // The old sink is released here, outside the lock; a library thread that took its own
    // reference before the swap finishes its call safely.
}

void TVANT::SendLogMessage(const std::string& text, int32_t kind)
{
    // The sink gets its own reference under the lock, so the host call below runs unlocked and
    // outlives a concurrent AttachEventSink.
    ComPtr<IKORAEvent> sink = EventSink();
    if (!sink)
        return;
    const std::u16string wide = Utf8ToUtf16(text);
    // The string is freed right after the call, so the sink must not keep it.
    BSTR b = WideToBstr(wide);
    sink->LogMessage(kind, b);
    SysFreeString(b);
}

std::string TVANT::AppVersion() const
{
    std::lock_guard lock(FFieldLock);
    return FAppVersion;
}

std::string TVANT::AppID() const
{
    std::lock_guard lock(FFieldLock);
    return FAppID;
}

void TVANT::SetAppVersionText(const std::string& text)
{
    std::lock_guard lock(FFieldLock);
    FAppVersion = text;
}

void TVANT::SetAppIDText(const std::string& text)
{
    std::lock_guard lock(FFieldLock);
    FAppID = text;
}

int64_t TVANT::GetProtocolVersionV()
{
    return KORA_PROTOCOL_VERSION;
}

HRESULT TVANT::ReservedV(int)
{
    return E_NOTIMPL;
}

std::string TVANT::LocalIP()
{
    return FirstLocalAddress();
}

std::string TVANT::LocalHostName()
{
    return GetHostNameText();
}

std::string TVANT::LocalAddressesText()
{
    std::vector<std::string> list = GetLocalAddressList();
    if (std::find(list.begin(), list.end(), "127.0.0.1") == list.end())
        list.insert(list.begin(), "127.0.0.1");
    std::string text;
    for (const std::string& address : list)
        text += address + "\r\n";
    return text;
}

namespace {

// One name of a comma-text list: quoted when it holds a blank, a comma or a quote.
std::string CommaTextItem(const std::string& name)
{
    // Plain names pass unchanged; an empty name becomes two quotes, and embedded quotes are
    // doubled, e.g. say"x becomes "say""x".
    if (name.find_first_of(" ,\"") == std::string::npos && !name.empty())
        return name;
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string TVANT::ServicePortsText()
{
    // Ports in the order the services file names them first; each with all its names.
    std::vector<int> ports;
    std::map<int, std::vector<std::string>> names;
    for (const TServiceEntry& entry : GetServiceEntries()) {
        // try_emplace reports a port's first sighting, so ports keeps file order while the map
        // gathers names without duplicates; e.g. 80 http, 443 https, 80 www gives "Any", "80:
        // http,www", "443: https".
        auto [it, added] = names.try_emplace(entry.Port);
        if (added)
            ports.push_back(entry.Port);
        for (const std::string& name : entry.Names) {
            if (std::find(it->second.begin(), it->second.end(), name) == it->second.end())
                it->second.push_back(name);
        }
    }
    std::string text = "Any\r\n";
    for (int port : ports) {
        const std::vector<std::string>& list = names[port];
        // A port without names still gets an empty line.
        if (!list.empty()) {
            std::string joined;
            for (const std::string& name : list)
                joined += (joined.empty() ? "" : ",") + CommaTextItem(name);
            text += std::to_string(port) + ": " + joined;
        }
        text += "\r\n";
    }
    return text;
}

bool IsNetworkPresent()
{
    return IsNetworkUp();
}

}  // namespace zel
