// The security context's server connection: its own client object, configured from the
// options and the host's preferences, connected while the context is created, and the
// reconnect dialog while that cannot be done.
#include "secctx/SecContext.h"

#include "foundation/BIXString.h"
#include "foundation/LogBook.h"
#include "platform/Guard.h"
#include "platform/Process.h"
#include "platform/Pump.h"
#include "platform/WideString.h"
#include "secctx/SecHost.h"
#include "secctx/SecUi.h"
#include "secctx/uFormConnecting.h"
#include "secctx/uFormReconnect.h"

#include "include/KORA.h"

#include <dlfcn.h>

#include <functional>

namespace zel {

// An empty text for 0; otherwise the code's name from KORA_RESULT_NAMES, or its eight hex digits
// when it has none, after "Connection error: ". For example, an unlisted 5 gives "0x00000005".
std::string ConnectResultText(int32_t code)
{
    if (code == 0)
        return std::string();
    const char* name = KoraLookupName(KORA_RESULT_NAMES, code);
    const std::string text = name ? std::string(name) : FormatEx("0x%.8x", code);
    return FormatEx("Connection error: %s\\n", text);
}

namespace {

// Collects a text that a client getter writes into an out BSTR. The getter's own result is not
// looked at.
std::string OutText(const std::function<void(BSTR*)>& get)
{
    TBStr text;
    get(text.Put());
    return text.Str();
}

// The busy cursor and the connecting box around one connect cycle or reconnect. The sink
// that was told BeginBusy is told EndBusy, also when the work in between fails.
class TBusyPhase {
public:
    // StartConnectingBox comes first: if it raises a localiser's error, the object is never built,
    // the destructor does not run, and the sink has not been told BeginBusy.
    TBusyPhase(ISecCtxEvent* sink, ILocalize* localize)
    {
        StartConnectingBox(nullptr, localize);
        FSink = sink;
        if (FSink)
            FSink->BeginBusy(SECCTX_BUSY_CURSOR);
    }
    // EndBusy and the box's removal run on every way out of the scope, a thrown exception
    // included.
    ~TBusyPhase()
    {
        if (FSink)
            FSink->EndBusy();
        StopConnectingBox();
    }
    TBusyPhase(const TBusyPhase&) = delete;
    TBusyPhase& operator=(const TBusyPhase&) = delete;

private:
    // Null when no sink was given; then neither BeginBusy nor EndBusy is sent.
    ComPtr<ISecCtxEvent> FSink;
};

}  // namespace

// The export KORA_ClientItf of this module (the library the context lives in).
bool TSecurityCtx::FetchClient()
{
    // RTLD_NOLOAD only finds the module when it is already loaded, and it is, since this code runs
    // from it. The dlclose below only gives back the reference that this dlopen took.
    void* module = ::dlopen(ThisModuleFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return false;
    if (auto clientItf = reinterpret_cast<TKORA_ClientItf>(::dlsym(module, "KORA_ClientItf")))
        clientItf(FClient.Put());
    ::dlclose(module);
    // True only when the export was found and it delivered a client.
    return static_cast<bool>(FClient);
}

void TSecurityCtx::ConnectToServer(const TSecCtxOptions* options)
{
    // Without a client nothing is configured or connected, and the context stays unconnected.
    if (!FetchClient()) {
        LogWriteLine("RV SecCtx KORA not retreived!!!");
        return;
    }
    LogWriteLine("RV SecCtx KORA retreived");
    ConfigureClient(options);

    // Each round runs one full connect cycle. Asking ends once connected, when no dialog may be
    // shown, or when ValidateKORARes answers true (the application is quitting). Otherwise the
    // user's choice has been carried out and the cycle runs again. Because E_FAIL is always
    // passed, the dialog comes up whenever the application is not quitting.
    for (;;) {
        RunConnectCycle();
        if (FClient->IsConnected())
            return;
        if (!CanShowDialogs()) {
            LogWriteLine("RV SecCtx ZEL not connected, no user interface to ask");
            return;
        }
        if (ValidateKORARes(E_FAIL))
            return;
    }
}

void TSecurityCtx::ConfigureClient(const TSecCtxOptions* options)
{
    LogWriteLine("RV SecCtx ServerIP=" + OutText([&](BSTR* t) { FClient->GetServerHost(t); }));
    LogWriteLine("RV SecCtx ServerPort=" + std::to_string(FClient->GetServerPort()));
    LogWriteLine("RV SecCtx BindLocalIP=" + OutText([&](BSTR* t) { FClient->GetBindingAddress(t); }));
    LogWriteLine("RV SecCtx BindLocalPort=" + std::to_string(FClient->GetBindingPort()));

    if (options) {
        // Exactly two bytes of each field are taken, whatever follows them.
        FClient->SetAppVersion(Utf8ToUtf16(std::string_view(options->ApplicationVersion, 2)).c_str());
        FClient->SetAppID(Utf8ToUtf16(std::string_view(options->ApplicationId, 2)).c_str());
    } else {
        FClient->SetAppVersion(u"50");
        FClient->SetAppID(u"PN");
    }

    ConfigureArpMask();
    ConfigureArpcPorts();
    // Read back after ConfigureArpMask, so the log shows the mask the client actually holds.
    const uint32_t mask = static_cast<uint32_t>(FClient->GetArpMask());
    // The bytes are printed lowest first. For example, a mask of 0x11223344 is logged as
    // "0x44332211".
    LogWriteLine(FormatEx("RV SecCtx ArpMask is 0x%.2x%.2x%.2x%.2x", mask & 0xFF, (mask >> 8) & 0xFF,
                          (mask >> 16) & 0xFF, mask >> 24));

    // Failing reads raise EHostCallError out of this method. Without preferences, the direct
    // address keeps its earlier value.
    if (FPreferences) {
        FDirectHost = ReadHostString(FPreferences.Get(), idServerHost);
        // Only the low 16 bits are kept. For example, 70000 (0x11170) becomes 4464 (0x1170).
        FDirectPort = static_cast<uint16_t>(ReadHostInteger(FPreferences.Get(), idServerPort) & 0xFFFF);
    }
}

void TSecurityCtx::ConfigureArpMask()
{
    IIniFileReadAccs* prefs = FPreferences.Get();
    const std::string text = prefs ? ReadHostString(prefs, idArpMask) : std::string();
    LogWriteLine("RV SecCtx ini ArpMask=" + text);
    auto standardMask = [&] {
        return prefs ? HexStrToIntDef(ReadHostString(prefs, idfStandard | idArpMask), KORA_DEFAULT_ARP_MASK, false)
                     : KORA_DEFAULT_ARP_MASK;
    };
    // A prefix test: "0x..." is parsed as hex, and unreadable hex falls back to
    // KORA_DEFAULT_ARP_MASK.
    if (text.rfind("0x", 0) == 0) {
        FClient->SetArpMask(HexStrToIntDef(text, KORA_DEFAULT_ARP_MASK, false));
    } else if (!text.empty()) {
        try {
            // Other text is read as the host's integer. A failing read, and only that, falls back
            // to the standard mask.
            FClient->SetArpMask(ReadHostInteger(prefs, idArpMask));
        } catch (const std::exception&) {
            LogWriteLine("RV SecCtx exception ArpMask set to standard");
            FClient->SetArpMask(standardMask());
        }
    } else {
        LogWriteLine("RV SecCtx ArpMask set to standard");
        FClient->SetArpMask(standardMask());
    }
}

void TSecurityCtx::ConfigureArpcPorts()
{
    IIniFileReadAccs* prefs = FPreferences.Get();
    // One try covers all three ports. When a read fails, the ports after it keep the client's
    // values and are not logged.
    try {
        if (prefs)
            FClient->SetArpcPort(ReadHostInteger(prefs, idBindArpcPort));
        LogWriteLine("RV SecCtx BindArpcPort " + std::to_string(FClient->GetArpcPort()));
        if (prefs)
            FClient->SetArpcMinPort(ReadHostInteger(prefs, idBindArpcMinPort));
        LogWriteLine("RV SecCtx BindArpcMinPort " + std::to_string(FClient->GetArpcMinPort()));
        if (prefs)
            FClient->SetArpcMaxPort(ReadHostInteger(prefs, idBindArpcMaxPort));
        LogWriteLine("RV SecCtx BindArpcMaxPort " + std::to_string(FClient->GetArpcMaxPort()));
    } catch (const std::exception&) {
        LogWriteLine("RV SecCtx Exception in binding port config!");
    }
}

bool TSecurityCtx::HasDirectAddress() const
{
    // Both a host and a non-zero port are needed; otherwise the client's own configured server is
    // used.
    return !FDirectHost.empty() && FDirectPort != 0;
}

int32_t TSecurityCtx::ConnectOnce()
{
    if (HasDirectAddress())
        return FClient->ConnectTo(Utf8ToUtf16(FDirectHost).c_str(), FDirectPort);
    return FClient->Connect();
}

void TSecurityCtx::RunConnectCycle()
{
    // Cleared first, so a cycle that finds the client already connected leaves 0 and the dialog
    // message stays empty.
    FLastResult = 0;
    FLastResult = Guarded(TLogBookReport{"RV Exception:SecCtx ", "ZEL connect", " "}, E_UNEXPECTED, [&] {
        LogWriteLine("RV SecCtx ZEL connect");
        TBusyPhase busy(FSink.Get(), FLocalize.Get());
        // At most SECCTX_CONNECT_ATTEMPTS tries, and it stops as soon as the client reports a
        // connection.
        for (int n = 0; !FClient->IsConnected() && n < SECCTX_CONNECT_ATTEMPTS; ++n)
            FLastResult = ConnectOnce();
        return FLastResult;
    });
}

// True means stop asking (quitting, or a result other than E_FAIL). False means the user's choice
// has been acted on and the caller should try again.
bool TSecurityCtx::ValidateKORARes(int32_t result)
{
    // Asked on the thread that may show the dialog; the waiting events, a quit request of
    // the host among them, are delivered first.
    if (ApplicationQuitting())
        return true;
    if (result != E_FAIL)
        return true;
    switch (ShowReconnectDialog()) {
    case MR_RECONNECT: Reconnect(); break;
    case MR_STOP_APP:
        if (FSink)
            FSink->StopApplication();
        break;
    case MR_SAVE_DRAWING:
        if (FSink)
            FSink->SaveDrawing();
        break;
    default:  // retry, or the window was closed
        break;
    }
    return false;
}

void TSecurityCtx::Reconnect()
{
    GuardedVoid(TLogBookReport{"Exception:SecContext ", "ZEL connect", " "}, [&] {
        LogWriteLine("SecContext ZEL connect");
        TBusyPhase busy(FSink.Get(), FLocalize.Get());
        // A failed disconnect is only logged; the new attempt still follows.
        if (!FClient->Disconnect())
            LogWriteLine("SecContext ValidateKORARes ZEL disconnect failed!");
        // The pause keeps the windows drawn and dispatches nothing else, so no user input or host
        // message runs during the reconnect.
        SleepPaintingOnly(SECCTX_RECONNECT_PAUSE_MS);
        // A single attempt; its result is what the next dialog reports.
        FLastResult = ConnectOnce();
    });
}

int TSecurityCtx::ShowReconnectDialog()
{
    // Freed (and its localiser released) on every way out; an error of the dialog goes on
    // to the caller.
    TFormReconnect dialog;
    dialog.SetLocalize(FLocalize.Get());
    // A FLastResult of 0 gives an empty message line.
    dialog.SetReconnectMessage(ConnectResultText(FLastResult));
    return dialog.ShowModal();
}

}  // namespace zel
