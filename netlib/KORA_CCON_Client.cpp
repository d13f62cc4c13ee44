#include "netlib/KORA_CCON_Client.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "netlib/KORA_CCON_Wire.h"
#include "platform/Guard.h"
#include "platform/NetInfo.h"

#include <cctype>
#include <mutex>

namespace zel {

namespace {

bool IsLocalHostName(const std::string& host)
{
    static const std::string name = "LOCALHOST";
    if (host.size() != name.size())
        return false;
    for (size_t i = 0; i < host.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(host[i])) != name[i])
            return false;
    }
    return true;
}

}  // namespace

std::string CycleSecondsText(uint32_t ms)
{
    std::string text = std::to_string(ms / 1000);
    uint32_t fraction = ms % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 3 - digits.size(), '0');
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return text;
}

TVantClient::TVantClient(std::atomic<int32_t>* liveCount) : TVANTObject<IVantClient>(liveCount)
{
    FArpClient = std::make_unique<TArpClient>();
    FArpClient->SetOnTrace([this](const std::string& text) { ArpLogTrace(text); });
    FArpClient->SetOnError([this](const std::string& text) { ArpLogError(text); });
    FSlave = std::make_unique<TVANT_TSlave>();
    FBindFluctuating = true;
    FSlave->BoundIP.clear();
    FVitalProof = std::make_unique<TVitalProof>(FSlave.get());
    FVitalProof->Resume();
}

TVantClient::~TVantClient()
{
    // Going away regardless; the channel closes with the slave below.
    GuardedVoid(HostWarning(), [&] {
        if (SlaveConnected())
            CloseConnection();
    });
    // Finish lets a suspended sender run so that it can end; its destructor waits for it.
    FVitalProof->Finish();
    FVitalProof.reset();
    FSlave.reset();
    FArpClient.reset();
}

// --- accessors -------------------------------------------------------------------------

void TVantClient::GetServerHost(BSTR* text)
{
    GuardedVoid(HostWarning(), [&] { SetOutText(text, FServerHost); });
}

int32_t TVantClient::GetServerPort()
{
    return FServerPort;
}

void TVantClient::GetBindingAddress(BSTR* text)
{
    GuardedVoid(HostWarning(), [&] { SetOutText(text, FSlave->BoundIP); });
}

int32_t TVantClient::GetBindingPort()
{
    return FSlave->BoundPort;
}

bool TVantClient::GetBindFluctuating()
{
    return FBindFluctuating;
}

int32_t TVantClient::GetArpcPort()
{
    return FArpClient->OwnPort();
}

int32_t TVantClient::GetArpcMinPort()
{
    return FArpClient->OwnPortMin();
}

int32_t TVantClient::GetArpcMaxPort()
{
    return FArpClient->OwnPortMax();
}

int32_t TVantClient::GetArpdPort()
{
    return FArpClient->Port();
}

void TVantClient::SetBindingAddress(const char16_t* address)
{
    GuardedVoid(HostWarning(), [&] { FSlave->BoundIP = WideToStr(address); });
}

void TVantClient::SetBindingPort(int32_t port)
{
    FSlave->BoundPort = FBindFluctuating ? 0 : port;
}

void TVantClient::SetBindFluctuating(bool value)
{
    FBindFluctuating = value;
    if (value)
        FSlave->BoundPort = 0;
}

void TVantClient::SetArpcPort(int32_t port)
{
    FArpClient->SetOwnPort(port);
}

void TVantClient::SetArpcMinPort(int32_t port)
{
    FArpClient->SetOwnPortMin(port);
}

void TVantClient::SetArpcMaxPort(int32_t port)
{
    FArpClient->SetOwnPortMax(port);
}

void TVantClient::SetArpdPort(int32_t port)
{
    FArpClient->SetPort(port);
}

void TVantClient::GetArpcBroadcastAddress(BSTR* text)
{
    GuardedVoid(HostWarning(), [&] { SetOutText(text, FArpClient->GetBroadcastAddress()); });
}

int32_t TVantClient::GetArpMaskV()
{
    return static_cast<int32_t>(FArpClient->ArpMask());
}

void TVantClient::SetArpMaskV(int32_t mask)
{
    FArpClient->SetArpMask(static_cast<uint32_t>(mask));
}

void TVantClient::SuspendWorker()
{
    FVitalProof->Suspend();
}

// --- logging ---------------------------------------------------------------------------

void TVantClient::ArpLogTrace(const std::string& text)
{
    SendLogMessage("Arp " + text, KORA_LOG_TRACE);
}

void TVantClient::ArpLogError(const std::string& text)
{
    SendLogMessage("Arp " + text, KORA_LOG_WARNING);
}

// --- connection ------------------------------------------------------------------------

bool TVantClient::SlaveConnected()
{
    return Guarded(HostWarning(), false, [&] { return FSlave->Connected(); });
}

bool TVantClient::DoIsConnected()
{
    return Guarded(HostWarning(), false, [&] {
        // Connected means logged in with the heartbeat started, and the server still answers.
        if (!FHeartbeatRunning.load() || !FSlave->Connected())
            return false;
        const TCmdResult result = FSlave->Request(cmdPing);
        return result.Ok && !result.Failed;
    });
}

bool TVantClient::IsConnected()
{
    return DoIsConnected();
}

int32_t TVantClient::Connect()
{
    return Guarded(HostWarning(), E_FAIL, [&] { return DoConnect(); });
}

int32_t TVantClient::DoConnect()
{
    std::lock_guard lock(FConnectLock);
    if (DoIsConnected())
        return S_OK;
    // Whatever is still open (discovery or channel) without a connection is closed and given
    // time to settle before a new search.
    const bool open = Guarded(HostWarning(), true, [&] { return FArpClient->Active() || FSlave->Connected(); });
    if (open) {
        FArpClient->Deactivate();
        FSlave->Disconnect();
        WaitPumping(CLIENT_RESET_WAIT_MS);
    }
    return ConnectByDiscovery();
}

int32_t TVantClient::ConnectByDiscovery()
{
    if (!IsNetworkPresent())
        return KORA_E_NO_NETWORK;
    if (!FArpClient->StartClient(true))
        return KORA_E_ARP_START;
    if (ResolveServer()) {
        SendLogMessage(FormatEx("Server found at >%s:%d<", FServerHost, FServerPort), KORA_LOG_WARNING);
        return LoginToServer(FServerHost, FServerPort);
    }
    SendLogMessage("No arp resolve possible! Maybe no broadcast possible or server down.", KORA_LOG_WARNING);
    return KORA_E_ARP_RESOLVE;
}

bool TVantClient::ResolveServer()
{
    if (!FArpClient->Active())
        return false;
    return Guarded(HostWarning(), false, [&] {
        for (int pass = 0; pass < CLIENT_DISCOVERY_PASSES; ++pass) {
            TArpRecord record{};
            if (FArpClient->Resolve(arpResolveServer, &record) == 0) {
                FServerHost = ArpRecordName(record);
                SetArpQueryName(record, KORA_LISTENER_NAME);
                if (FArpClient->Resolve(arpResolveName, &record) == 0) {
                    // Only the port: the host stays the address that answered the query.
                    FServerPort = static_cast<int32_t>(record.RegPort);
                    return true;
                }
                continue;
            }
            FServerHost.clear();
            FServerPort = 0;
            WaitPumping(CLIENT_DISCOVERY_PAUSE_MS);
        }
        return false;
    });
}

int32_t TVantClient::ConnectTo(const char16_t* host, uint16_t port)
{
    return Guarded(HostWarning(), E_FAIL, [&] { return ConnectToText(WideToStr(host), port); });
}

int32_t TVantClient::ConnectToText(const std::string& host, uint16_t port)
{
    bool connected = DoIsConnected();
    try {
        // A directed connect does not use discovery.
        FArpClient->Deactivate();
        if (!connected && FSlave->Connected()) {
            FSlave->Disconnect();
            WaitPumping(CLIENT_RESET_WAIT_MS);
        }
    } catch (...) {
        FSlave->Disconnect();
        WaitPumping(CLIENT_RESET_WAIT_MS);
        connected = false;
    }
    if (connected)
        return S_OK;

    std::string address;
    if (IsLocalHostName(host))
        address = "127.0.0.1";
    else if (IsIPv4Text(host))
        address = host;
    else if (!LookupHost(host, address))
        return KORA_E_HOST_NAME;
    if (!IsIPv4Text(address))
        return E_INVALIDARG;
    return LoginToServer(address, port);
}

// The login is a sequence of steps, each with its result code; the first that fails ends
// it, closes what is open and gives its code.
int32_t TVantClient::LoginToServer(const std::string& host, int port)
{
    if (!IsNetworkPresent())
        return KORA_E_NO_NETWORK;
    FHeartbeatRunning.store(false);
    FServerHost = host;
    FServerPort = port;
    FSlave->Host = host;
    FSlave->Port = port;

    int32_t result;
    {
        // The greeting is read under the engine lock, so that a heartbeat still armed from
        // a lost session cannot take its lines.
        std::lock_guard engine(FSlave->EngineLock());
        result = OpenChannel();
        if (result == S_OK)
            result = CheckGreeting();
    }
    if (result == S_OK)
        result = SendLogin();
    if (result != S_OK) {
        SendLogMessage("No server found!", KORA_LOG_WARNING);
        CloseConnection();
        return result;
    }
    return StartHeartbeat();
}

int32_t TVantClient::OpenChannel()
{
    try {
        FSlave->ConnectedNotice.store(false);
        FSlave->DisconnectedNotice.store(false);
        FSlave->ClearCache();
        FSlave->Connect(CLIENT_CONNECT_TIMEOUT_MS);
        FSlave->ReadLn(FSlave->ReadTimeout());  // the welcome line; its text does not matter
    } catch (const std::exception& e) {
        SendLogMessage(e.what(), KORA_LOG_WARNING);
        return FSlave->ConnectedNotice.load() ? KORA_E_LOGIN_REFUSED : KORA_E_CONNECT;
    }
    return SlaveConnected() ? S_OK : KORA_E_CONNECT;
}

int32_t TVantClient::CheckGreeting()
{
    // The refusal line, or nothing within the read time-out, is a refusal.
    return Guarded(HostWarning(), KORA_E_LOGIN_REFUSED, [&] {
        return FSlave->ReadLn(FSlave->ReadTimeout()) == CmdToHex(cmdAccepted) ? S_OK : KORA_E_LOGIN_REFUSED;
    });
}

int32_t TVantClient::SendLogin()
{
    return Guarded(HostWarning(), KORA_E_LOGIN_REFUSED, [&] {
        // Only a pass that got nothing through (the user or version step unanswered) is
        // tried again.
        int32_t result = KORA_E_LOGIN_REFUSED;
        for (int pass = 0; pass < CLIENT_LOGIN_PASSES && result == KORA_E_LOGIN_REFUSED; ++pass)
            result = LoginPass();
        return result;
    });
}

int32_t TVantClient::LoginPass()
{
    if (!FSlave->SendCommandText(cmdLoginUser, GetLoginUserName()))
        return KORA_E_LOGIN_REFUSED;
    if (!FSlave->SendCommandText(cmdLoginAppVersion, AppVersion()))
        return KORA_E_LOGIN_REFUSED;
    // The server drops a peer whose version differs after the version step, and one whose
    // application id differs after the application-id step.
    if (!FSlave->SendCommandText(cmdLoginAppID, AppID()))
        return KORA_E_APPVERSION;
    if (!FSlave->Request(cmdPing).Ok)
        return KORA_E_APPID;
    return S_OK;
}

int32_t TVantClient::StartHeartbeat()
{
    const TCmdResult cycle = FSlave->Request(cmdGetLifepingCycle);
    if (!cycle.Ok) {
        // Without the cycle there is no heartbeat, and the server would drop the session
        // later without a word: the client does not stay on as if it were connected.
        SendLogMessage("Proof cycle is standard " + CycleSecondsText(FVitalProof->Interval()) + " s", KORA_LOG_WARNING);
        CloseConnection();
        return KORA_E_NO_REACTION;
    }
    FVitalProof->SetInterval(cycle.Value);
    FVitalProof->StartCycle();
    FHeartbeatRunning.store(true);
    SendLogMessage("Proof cycle " + CycleSecondsText(cycle.Value) + " retreived", KORA_LOG_WARNING);
    return S_OK;
}

bool TVantClient::CloseConnection()
{
    FHeartbeatRunning.store(false);
    const auto report = [this](const char*) { SendLogMessage("Client could not disconnect!", KORA_LOG_LIFECYCLE); };
    return Guarded(report, false, [&] {
        FVitalProof->StopCycle();
        FSlave->Disconnect();
        FArpClient->Deactivate();
        return !DoIsConnected();
    });
}

bool TVantClient::Disconnect()
{
    return CloseConnection();
}

int32_t TVantClient::GetRemoteProtocolVersion(int64_t* version)
{
    return Guarded(HostWarning(), E_FAIL, [&] {
        const TCmdResult result = FSlave->Request(cmdGetProtocolVersion);
        if (!result.Ok || !version)
            return E_FAIL;
        *version = result.Value64;
        return S_OK;
    });
}

void TVantClient::Signal(int32_t code)
{
    // A signal has no result; a failed one is not sent.
    GuardedVoid(HostWarning(), [&] {
        const uint32_t command = static_cast<uint32_t>(code);
        // The command bit is tested first: a code with both bits goes out as a command.
        if (command & cmdfCommand) {
            if (command == cmdDebugDump) {
                const std::string slave = Guarded(HostWarning(), std::string("Exception"),
                                                  [&] { return std::string(FSlave->Connected() ? "1" : "0"); });
                SendLogMessage(
                    std::string("dbg cli arp(") + (FArpClient->Active() ? "1" : "0") + ") " + "slv(" + slave + ")",
                    KORA_LOG_TRACE);
            }
            FSlave->SendCommandText(command, std::string());
        } else if (command & cmdfQuery) {
            FSlave->Request(command);
        }
    });
}

}  // namespace zel
