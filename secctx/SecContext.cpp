/*
 * Builds the security context and carries its identity through login and logout. Create constructs
 * the context, reads the default group from the preferences and then connects to the server inside
 * a guard, so a failed connect still returns a usable context without a connection. The identity
 * lives in FIdentity: an all-zero UID and GID means anonymous, ResetIdentity gives the default
 * group's GID, and Login records the name and password only after the rights store accepts them.
 * The store reaches back to the context through FOwnerLink, which the destructor clears before
 * anything else is released.
 */
#include "secctx/SecContext.h"

#include "foundation/LogBook.h"
#include "platform/Guard.h"
#include "platform/WideString.h"
#include "secctx/ACLRep.h"
#include "secctx/FormLogin.h"
#include "secctx/SecHost.h"
#include "secctx/SecUi.h"

#include <string_view>

namespace zel {

namespace {

// The first width digits of value's decimal text, or the text with leading zeros to width.
std::string FixedDigits(uint32_t value, size_t width)
{
    // E.g. value 42 with width 6 gives "000042", and 1234567 with width 6 gives "123456".
    std::string text = std::to_string(value);
    if (text.size() > width)
        text.resize(width);
    return std::string(width - text.size(), '0') + text;
}

constexpr uint32_t IdentityValueFlag = 0x01000000;
constexpr uint32_t IdentityValueField = 0x00FFFFFF;

}  // namespace

uint32_t MakeGID(uint32_t group, uint32_t subgroup)
{
    // E.g. group 42 and subgroup 7 give "2000042007", i.e. 2000042007. A ten-digit number starting
    // with 2 stays below the uint32_t maximum.
    return static_cast<uint32_t>(std::stoul("2" + FixedDigits(group, 6) + FixedDigits(subgroup, 3)));
}

// --- life ------------------------------------------------------------------------------

ComPtr<TSecurityCtx> TSecurityCtx::Create(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                          std::atomic<int32_t>* liveCount, const TSecCtxOptions* options)
{
    ComPtr<TSecurityCtx> context(new TSecurityCtx(sink, prefs, localize, liveCount));
    context->ReadDefaultGroup();
    // A host call that failed where nothing catches it, or a dialog's error: the host gets
    // the context as it stands, without a connection.
    GuardedVoid(TLogBookReport{"RV SecCtx ", "construction ended unconnected"},
                [&] { context->ConnectToServer(options); });
    return context;
}

TSecurityCtx::TSecurityCtx(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                           std::atomic<int32_t>* liveCount)
    : TComObject<ISecurityCtx>(liveCount),
      FSink(sink),
      FPreferences(prefs),
      FLocalize(localize),
      FOwnerLink(std::make_shared<TACLOwnerLink>())
{
    FOwnerLink->Owner = static_cast<IACLOwner*>(this);
    FACLRep = TACLRep::Create(FOwnerLink).Get();
}

TSecurityCtx::~TSecurityCtx()
{
    // Cleared first, so a store that a host still holds stops reaching a context that is being
    // torn down.
    FOwnerLink->Owner = nullptr;
    FACLRep.Reset();
    FClient.Reset();
    FLocalize.Reset();
    FSink.Reset();
    FPreferences.Reset();
}

void TSecurityCtx::ReadDefaultGroup()
{
    // Without preferences FDefaultGroup stays 0. A failing read is logged and leaves the value
    // unchanged.
    if (!FPreferences)
        return;
    GuardedVoid(TLogBookReport{"RV SecCtx ", "DefaultGroup not read"},
                [&] { FDefaultGroup = static_cast<uint32_t>(ReadHostInteger(FPreferences.Get(), idDefaultGroup)); });
}

// --- identity --------------------------------------------------------------------------

uint32_t TSecurityCtx::GetUID()
{
    return FIdentity.UID;
}

uint32_t TSecurityCtx::GetGID()
{
    return FIdentity.GID;
}

int32_t TSecurityCtx::IsAnonymous()
{
    return Anonymous() ? 1 : 0;
}

int32_t TSecurityCtx::NoCredentials()
{
    // Returns 1 when either the name or the password is empty, which includes the anonymous
    // identity and the identity just after a reset.
    return FIdentity.UName.empty() || FIdentity.Password.empty() ? 1 : 0;
}

void TSecurityCtx::SetIdentityValue(uint32_t id, uint32_t* value)
{
    // Only ids with the flag bit set are accepted. The low 24 bits then select the UID or the GID,
    // and any other id is ignored.
    if (!value || !(id & IdentityValueFlag))
        return;
    if ((id & IdentityValueField) == (valUID & IdentityValueField))
        FIdentity.UID = *value;
    else if ((id & IdentityValueField) == (valGID & IdentityValueField))
        FIdentity.GID = *value;
}

int32_t TSecurityCtx::ResetIdentity()
{
    SetAnonymous();
    // MakeGID always yields a nonzero GID, so after this step the identity is no longer anonymous
    // and the returned value is 0. The UID, name and password stay cleared.
    FIdentity.GID = MakeGID(FDefaultGroup, 999);
    return IsAnonymous();
}

int32_t TSecurityCtx::Login(const char16_t* userName, const char16_t* password)
{
    return Guarded(SecReport("Login"), SEC_DENIED, [&] {
        // The reset comes first, so a refused password leaves the default-group identity with no
        // credentials, not the previous login.
        ResetIdentity();
        // Any nonzero answer from the store refuses the login; the texts are stored as UTF-8 only
        // after the store accepts them.
        if (FACLRep->CheckPassword(userName, password) != 0)
            return SEC_DENIED;
        FIdentity.UName = WideToStr(userName);
        FIdentity.Password = WideToStr(password);
        return SEC_GRANTED;
    });
}

int32_t TSecurityCtx::LoginDialog(uintptr_t parentWnd)
{
    return Guarded(SecReport("LoginDialog"), SEC_DENIED, [&] {
        // Without a widget application on this thread there is nobody to ask.
        if (!CanShowDialogs()) {
            LogWriteLine("SecContext LoginDialog: no user interface on this thread");
            return SEC_DENIED;
        }
        // Freed (and its localiser released) on every way out.
        TFormLoginCtx dialog;
        dialog.SetParentWnd(parentWnd);
        dialog.SetLocalize(FLocalize.Get());
        // The name field is fixed to "Default", so only the password can be typed.
        dialog.SetUserNameEnabled(false);
        dialog.FUserName = "Default";
        if (dialog.ShowModal() != mrOk)
            return SEC_DENIED;
        const std::u16string name = Utf8ToUtf16(dialog.FUserName);
        const std::u16string password = Utf8ToUtf16(dialog.FPassword);
        // The typed texts go through Login, so the dialog path resets the identity and checks the
        // password exactly as a direct call does.
        return Login(name.c_str(), password.c_str());
    });
}

int32_t TSecurityCtx::Logout(bool keepACL)
{
    SetAnonymous();
    // With keepACL the rights store keeps its contents for the next identity. The result is S_OK
    // in both cases.
    if (!keepACL)
        FACLRep->Clear();
    return S_OK;
}

// --- plain accessors -------------------------------------------------------------------

void TSecurityCtx::AttachEventSink(IUnknown* sink, bool attach)
{
    // Any previous sink is dropped first, so detaching, or attaching a null sink, leaves no sink.
    FSink.Reset();
    if (attach && sink)
        sink->QueryInterface(ISecCtxEvent::iid, reinterpret_cast<void**>(FSink.Put()));
}

void TSecurityCtx::SetEventSink(ISecCtxEvent* sink)
{
    FSink = sink;
}

int32_t TSecurityCtx::Reserved1(int32_t)
{
    return 0;
}

void TSecurityCtx::GetACLRep(IACLRep** store)
{
    SetOutItf(store, FACLRep.Get());
}

void TSecurityCtx::GetText(BSTR* text)
{
    GuardedVoid(SecReport("GetText"), [&] { SetOutText(text, FText); });
}

void TSecurityCtx::SetText(const char16_t* text)
{
    GuardedVoid(SecReport("SetText"), [&] { FText = WideToStr(text); });
}

void TSecurityCtx::GetEventSink(ISecCtxEvent** sink)
{
    SetOutItf(sink, FSink.Get());
}

void TSecurityCtx::GetLocalize(ILocalize** localize)
{
    SetOutItf(localize, FLocalize.Get());
}

void TSecurityCtx::GetPreferences(IIniFileReadAccs** prefs)
{
    SetOutItf(prefs, FPreferences.Get());
}

void TSecurityCtx::SetLocalize(ILocalize* localize)
{
    FLocalize = localize;
}

void TSecurityCtx::SetPreferences(IIniFileReadAccs* prefs)
{
    FPreferences = prefs;
}

int32_t TSecurityCtx::SuspendClient()
{
    // Without a client there is nothing to suspend; S_OK is returned either way.
    if (FClient)
        FClient->SuspendWorker();
    return S_OK;
}

}  // namespace zel
