// The security context (TSecurityCtx behind ISecurityCtx): the current identity and the
// login, the rights store it owns, the rights checks, and its own client object, which it
// connects to the server while it is created and keeps logged in while it lives.
#pragma once

#include "foundation/LogBook.h"
#include "platform/ComBase.h"
#include "secctx/ACLOwner.h"

#include "include/KORA_TLB.h"
#include "include/SecContext_TLB.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zel {

// The current identity.
struct TSecCtxStruct {
    uint32_t UID = 0;
    uint32_t GID = 0;
    std::string UName;     // login name of the last successful login
    std::string Password;  // its password, as typed
};

// A GID in the layout the rights store uses: "2", the group as six digits, the subgroup as three
// (longer numbers keep their leading digits).
uint32_t MakeGID(uint32_t group, uint32_t subgroup);

// The message line for a connect result: empty for 0, else "Connection error: " with the
// result's name (or its number) and CR LF.
std::string ConnectResultText(int32_t code);

// The log-book report of the context's interface methods when they fail (platform/Guard.h):
// "SecContext <method>: <error>".
inline TLogBookReport SecReport(const char* method)
{
    return {"SecContext ", method};
}

// The connect constants the context keeps.
constexpr int SECCTX_CONNECT_ATTEMPTS = 3;
constexpr int32_t SECCTX_BUSY_CURSOR = -11;
constexpr uint32_t SECCTX_RECONNECT_PAUSE_MS = 2000;

class TSecurityCtx final : public TComObject<ISecurityCtx>, private IACLOwner {
public:
    // Creates a context and connects it (it returns when the construction is over: the
    // client is connected, or nobody is left to ask). Never raises.
    static ComPtr<TSecurityCtx> Create(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                       std::atomic<int32_t>* liveCount, const TSecCtxOptions* options);

    // ISecurityCtx
    void AttachEventSink(IUnknown* sink, bool attach) override;
    void SetIdentityValue(uint32_t id, uint32_t* value) override;
    int32_t Reserved1(int32_t arg) override;
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    void GetACLRep(IACLRep** store) override;
    void GetText(BSTR* text) override;
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    void GetEventSink(ISecCtxEvent** sink) override;
    void GetLocalize(ILocalize** localize) override;
    void GetPreferences(IIniFileReadAccs** prefs) override;
    void SetLocalize(ILocalize* localize) override;
    void SetPreferences(IIniFileReadAccs* prefs) override;
    HRESULT Reserved20() override { return E_NOTIMPL; }
    uint32_t GetGID() override;
    int32_t IsAnonymous() override;
    int32_t NoCredentials() override;
    HRESULT Reserved24() override { return E_NOTIMPL; }
    HRESULT Reserved25() override { return E_NOTIMPL; }
    HRESULT Reserved26() override { return E_NOTIMPL; }
    HRESULT Reserved27() override { return E_NOTIMPL; }
    HRESULT Reserved28() override { return E_NOTIMPL; }
    HRESULT Reserved29() override { return E_NOTIMPL; }
    HRESULT Reserved30() override { return E_NOTIMPL; }
    HRESULT Reserved31() override { return E_NOTIMPL; }
    HRESULT Reserved32() override { return E_NOTIMPL; }
    HRESULT Reserved33() override { return E_NOTIMPL; }
    int32_t ResetIdentity() override;
    int32_t Login(const char16_t* userName, const char16_t* password) override;
    int32_t LoginDialog(uintptr_t parentWnd) override;
    int32_t Logout(bool keepACL) override;
    HRESULT Reserved38() override { return E_NOTIMPL; }
    HRESULT Reserved39() override { return E_NOTIMPL; }
    HRESULT QueryInterface2(const IID& riid, void** object) override { return QueryInterface(riid, object); }
    int32_t CheckAccess(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t CheckAccess2(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayAuthor(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t CheckIdentity(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayRedline(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayWrite(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayAppend(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayDelete(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayAuthor2(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t CheckIdentity2(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t CheckAccess3(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t MayWrite2(uint32_t uid, uint32_t gid, int32_t hostData) override;
    int32_t RegisterContainer(IUnknown* object, bool add) override;
    void SetText(const char16_t* text) override;
    void SetEventSink(ISecCtxEvent* sink) override;
    uint32_t GetUID() override;
    HRESULT Reserved57() override { return E_NOTIMPL; }
    uint32_t AddRef2() override { return AddRef(); }
    uint32_t Release2() override { return Release(); }
    int32_t SuspendClient() override;

    // Whether the context holds a client object of the library.
    bool HasClient() const { return static_cast<bool>(FClient); }

private:
    TSecurityCtx(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize, std::atomic<int32_t>* liveCount);
    ~TSecurityCtx() override;

    void SetAnonymous() { FIdentity = TSecCtxStruct(); }
    bool Anonymous() const { return FIdentity.UID == 0 && FIdentity.GID == 0; }
    void ReadDefaultGroup();

    // The rights checks (SecContextChecks.cpp).
    int32_t CommonCheck() const;
    int32_t IdentityCheck();
    using TStoreCheck = int32_t (IACLRep::*)(TACRelation, const char16_t*, const char16_t*, int32_t, int32_t);
    int32_t ObjectCheck(const char* method, uint32_t uid, uint32_t gid, int32_t hostData, TStoreCheck check,
                        int32_t mode);

    // The server connection (SecContextConnect.cpp).
    void ConnectToServer(const TSecCtxOptions* options);
    bool FetchClient();
    void ConfigureClient(const TSecCtxOptions* options);
    void ConfigureArpMask();
    void ConfigureArpcPorts();
    void RunConnectCycle();
    bool HasDirectAddress() const;
    int32_t ConnectOnce();
    bool ValidateKORARes(int32_t result);
    void Reconnect();
    int ShowReconnectDialog();

    ComPtr<IACLRep> FACLRep;
    std::string FText;
    ComPtr<IVantClient> FClient;
    TSecCtxStruct FIdentity;
    ComPtr<ISecCtxEvent> FSink;
    bool FPrivileged = false;
    int32_t FDBDOContainersCount = 0;
    int32_t FDOContainerCount = 0;
    int32_t FLastResult = 0;
    std::string FDirectHost;
    uint16_t FDirectPort = 0;
    ComPtr<IIniFileReadAccs> FPreferences;
    ComPtr<ILocalize> FLocalize;
    uint32_t FDefaultGroup = 0;
    // The rights stores reach this context through the link; it is cleared when the context
    // goes, so a store a host still holds then acts for the anonymous identity.
    TACLOwnerRef FOwnerLink;
};

}  // namespace zel
