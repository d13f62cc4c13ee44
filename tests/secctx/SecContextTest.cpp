// The security context as a host uses it: the object made by the export, called by slot
// number, with its identity, login, logout, accessors, rights checks and privileged mode.
// A server on the loopback answers its connect, so no dialog is ever needed.
#include "secctx/SecContext.h"

#include "foundation/LogBook.h"
#include "platform/WideString.h"
#include "tests/common/ScriptedServer.h"
#include "tests/common/TestFiles.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/netlib/NetTestKit.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <gtest/gtest.h>

using namespace zeltest;
using zel::ComPtr;

namespace {

// The slots of ISecurityCtx the tests call by number.
enum : int {
    // Each value is a position in the interface's call table, as CallSlot takes it. Slots 40, 58
    // and 59 repeat QueryInterface, AddRef and Release, as IUnknownSlotsAgainAt40And58And59
    // checks.
    slAttachEventSink = 3,
    slSetIdentityValue = 4,
    slReserved1 = 5,
    slReserved6 = 6,
    slGetACLRep = 11,
    slGetText = 12,
    slGetEventSink = 15,
    slGetLocalize = 16,
    slGetPreferences = 17,
    slSetLocalize = 18,
    slSetPreferences = 19,
    slGetGID = 21,
    slIsAnonymous = 22,
    slNoCredentials = 23,
    slResetIdentity = 34,
    slLogin = 35,
    slLogout = 37,
    slQueryInterface2 = 40,
    slCheckAccess = 41,
    slMayWrite = 46,
    slMayDelete = 48,
    slRegisterContainer = 53,
    slSetText = 54,
    slSetEventSink = 55,
    slGetUID = 56,
    slAddRef2 = 58,
    slRelease2 = 59,
    slSuspendClient = 60,
};

// Slots 41-52 and whether each is an object check (it asks the store).
struct TCheckSlot {
    int Slot;
    const char* Name;
    bool Object;
};
// Check calls each slot with (uid, gid, 77). Only rows with Object set get answers that change
// with the store's grants and the login in ObjectChecksAskTheStore; the other rows answer 0 for
// any identity that is not anonymous.
constexpr TCheckSlot CHECK_SLOTS[] = {
    {41, "CheckAccess", false},    {42, "CheckAccess2", false}, {43, "MayAuthor", true},
    {44, "CheckIdentity", false},  {45, "MayRedline", true},    {46, "MayWrite", true},
    {47, "MayAppend", true},       {48, "MayDelete", true},     {49, "MayAuthor2", true},
    {50, "CheckIdentity2", false}, {51, "CheckAccess3", false}, {52, "MayWrite2", true},
};

// The layout is 2, then a six-digit group, then a three-digit subgroup: 2000100001 is 2 000100
// 001, so group 100 and subgroup 1. DEFAULT_GID is MakeGID(0, 999).
constexpr uint32_t GID_A = 2000100001u;  // group 100
constexpr uint32_t GID_B = 2000200001u;  // group 200
constexpr uint32_t DEFAULT_GID = 2000000999u;

}  // namespace

// A zero code gives empty text and three codes have named texts. Every other code is printed as
// eight uppercase hex digits, and each non-empty text ends in CR LF.
TEST(SecContextText, ConnectResultText)
{
    const struct {
        uint32_t Code;
        const char* Text;
    } cases[] = {
        {0, ""},
        {0x8000000Au, "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS\r\n"},
        {0x80000001u, "Connection error: NO NETWOK INSTALLED\r\n"},
        {0x80000003u, "Connection error: COULD NOT CONNECT TO SERVER ADRESS\r\n"},
        // The general names are not used: these show by number.
        {0x80004005u, "Connection error: 0x80004005\r\n"},
        {0x8000FFFFu, "Connection error: 0x8000FFFF\r\n"},
        {1, "Connection error: 0x00000001\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::ConnectResultText(static_cast<int32_t>(c.Code)), c.Text) << std::hex << c.Code;
}

// The result is 2000000000 + group * 1000 + subgroup. A group longer than six digits, or a
// subgroup longer than three, keeps only its leading digits: 1234567 becomes 123456, subgroup 1000
// becomes 100, and 4294967295 becomes 429496 as a group and 429 as a subgroup.
TEST(SecContextText, MakeGID)
{
    const struct {
        uint32_t Group, Subgroup, Gid;
    } cases[] = {
        {9999, 999, 2009999999u}, {0, 999, 2000000999u},       {1234567, 5, 2123456005u},
        {9999, 0, 2009999000u},   {999999, 1000, 2999999100u}, {4294967295u, 4294967295u, 2429496429u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::MakeGID(c.Group, c.Subgroup), c.Gid) << c.Group << "/" << c.Subgroup;
}

// Made inside a module without the client export (this test programme), a context lives
// without a server connection and works otherwise.
TEST(SecContextLocal, WithoutClientExport)
{
    // The log book is opened only around Create, so the one expected line comes from construction
    // alone. It is closed before LogLines reads the file.
    TTempDir dir;
    const std::string log = dir / "log.txt";
    zel::LogOpenFile(log);
    ComPtr<TFakePrefs> prefs(new TFakePrefs);
    prefs->Integers[idDefaultGroup] = 42;
    // Create is called directly inside this test programme, which has no client export, so the
    // context is made without a client and logs that KORA was not retrieved.
    auto context = zel::TSecurityCtx::Create(nullptr, prefs.Get(), nullptr, nullptr, nullptr);
    zel::LogCloseFile();
    EXPECT_FALSE(context->HasClient());
    EXPECT_EQ(LogLines(log), std::vector<std::string>{"RV SecCtx KORA not retreived!!!"});
    // Only the default group was read.
    EXPECT_EQ(prefs->Calls, std::vector<std::string>{"I 0x1107"});
    EXPECT_EQ(context->SuspendClient(), 0);
    EXPECT_EQ(context->ResetIdentity(), 0);
    // ResetIdentity gives the default identity: group 42 from the preferences with subgroup 999
    // gives 2 000042 999.
    EXPECT_EQ(context->GetGID(), 2000042999u);
}

// The member order matters: Server is built before Prefs, because DirectPrefs needs its port. Ctx
// is destroyed first, so the context is released while the scripted server still runs.
class SecContext : public ::testing::Test {
protected:
    void SetUp() override { Make(Prefs.Get()); }

    // Assigning a new context releases the one Ctx held before. ASSERT_TRUE here ends only this
    // helper, not the calling test.
    void Make(IIniFileReadAccs* prefs)
    {
        Ctx = NewContext(nullptr, prefs, nullptr, nullptr);
        ASSERT_TRUE(Ctx);
    }
    ISecurityCtx* C() const { return Ctx.Get(); }

    uint32_t UID() { return CallSlot<uint32_t>(C(), slGetUID); }
    uint32_t GID() { return CallSlot<uint32_t>(C(), slGetGID); }
    int32_t Anonymous() { return CallSlot<int32_t>(C(), slIsAnonymous); }
    int32_t NoCredentials() { return CallSlot<int32_t>(C(), slNoCredentials); }
    int32_t Reset() { return CallSlot<int32_t>(C(), slResetIdentity); }
    int32_t Login(const char16_t* name, const char16_t* password)
    {
        return CallSlot<int32_t>(C(), slLogin, name, password);
    }
    // The value goes by pointer. Id is one of the identity selectors that
    // SetIdentityValueLooksAtBit24AndTheLowPart decodes.
    void Set(uint32_t id, uint32_t value) { CallSlot<void>(C(), slSetIdentityValue, id, &value); }
    void As(uint32_t uid, uint32_t gid)
    {
        Set(valUID, uid);
        Set(valGID, gid);
    }
    // The third argument is always 77 in these tests. An answer of 0 grants and 1 denies.
    int32_t Check(int slot, uint32_t uid, uint32_t gid) { return CallSlot<int32_t>(C(), slot, uid, gid, 77); }
    // The slot hands out a reference the caller owns, so Attach takes it over without adding
    // another.
    ComPtr<IACLRep> Store()
    {
        IACLRep* store = nullptr;
        CallSlot<void>(C(), slGetACLRep, &store);
        return ComPtr<IACLRep>::Attach(store);
    }
    int32_t Register(IUnknown* object, bool add) { return CallSlot<int32_t>(C(), slRegisterContainer, object, add); }

    // Holder (7, GID_A) of the store, who grants write to foreign groups and offers the
    // password "pw" of login "Default" with write and delete to them.
    void FillStore()
    {
        // The identity is set before the store is fetched and filled, which makes (7, GID_A) its
        // holder.
        As(7, GID_A);
        ComPtr<IACLRep> store = Store();
        ASSERT_EQ(store->SetComment(u"holder"), 0);
        ASSERT_EQ(store->GrantWrite(3, 0, 0), 0);
        ASSERT_EQ(store->SetPassword(u"Default", u"pw", (1u << swWrite) | (1u << swDelete), 3), 0);
    }

    TScriptedServer Server;
    ComPtr<TFakePrefs> Prefs = DirectPrefs(Server.Port());
    ComPtr<ISecurityCtx> Ctx;
};

// One server connection means construction connected once on its own, with no dialog.
TEST_F(SecContext, NewContextIsAnonymousAndConnected)
{
    EXPECT_EQ(Server.Connections(), 1);
    EXPECT_EQ(Anonymous(), 1);
    EXPECT_EQ(NoCredentials(), 1);
    EXPECT_EQ(UID(), 0u);
    EXPECT_EQ(GID(), 0u);
    EXPECT_EQ(CallSlot<int32_t>(C(), slReserved1, 12345), 0);
    EXPECT_EQ(CallSlot<HRESULT>(C(), slReserved6), E_NOTIMPL);
    EXPECT_EQ(CallSlot<int32_t>(C(), slSuspendClient), 0);
}

// Tracing the counts: QueryInterface2 raises the count to 2, Release2 returns 1, the second
// QueryInterface2 raises it to 2 and AddRef2 returns 3. The two Release calls bring it back to the
// 1 that Ctx holds.
TEST_F(SecContext, IUnknownSlotsAgainAt40And58And59)
{
    void* itf = nullptr;
    ASSERT_EQ(CallSlot<HRESULT>(C(), slQueryInterface2, &ISecurityCtx::iid, &itf), S_OK);
    EXPECT_EQ(itf, C());
    EXPECT_EQ(CallSlot<uint32_t>(C(), slRelease2), 1u);
    EXPECT_EQ(CallSlot<HRESULT>(C(), slQueryInterface2, &IUnknown::iid, &itf), S_OK);
    EXPECT_EQ(CallSlot<uint32_t>(C(), slAddRef2), 3u);
    C()->Release();
    C()->Release();
    // The only interface it offers.
    EXPECT_EQ(C()->QueryInterface(IVantClient::iid, &itf), E_NOINTERFACE);
    EXPECT_EQ(itf, nullptr);
}

// CanUnloadNowExport answers 1 while a context lives. After the last release the server must see
// the connection closed within 5 s, and the library can unload.
TEST_F(SecContext, ReleaseClosesTheConnectionAndFreesTheLibrary)
{
    ComPtr<IACLRep> store = Store();
    As(7, GID_A);
    EXPECT_EQ(CanUnloadNowExport()(), 1);
    Ctx.Reset();
    EXPECT_TRUE(WaitUntil([&] { return Server.Closed() == 1; }, 5000));
    EXPECT_EQ(CanUnloadNowExport()(), 0);
    // A store the host still holds acts for the anonymous identity.
    ASSERT_EQ(store->SetComment(u"after"), 0);
    TACHiveRec current{};
    store->CurrentHive(&current);
    EXPECT_EQ(current.UID, 0);
    EXPECT_EQ(current.GID, 0u);
}

// Reset moves from the anonymous (0, 0) to the default identity, which is not anonymous but still
// has no credentials.
TEST_F(SecContext, ResetIdentityAndDefaultGroup)
{
    EXPECT_EQ(Reset(), 0);
    EXPECT_EQ(GID(), DEFAULT_GID);
    EXPECT_EQ(UID(), 0u);
    EXPECT_EQ(Anonymous(), 0);
    EXPECT_EQ(NoCredentials(), 1);

    // The installation's group comes from the preferences; a failing read leaves 0.
    const struct {
        int32_t Group;
        HRESULT Fail;
        uint32_t Gid;
    } cases[] = {{9999, S_OK, 2009999999u}, {1234567, S_OK, 2123456999u}, {55, E_FAIL, DEFAULT_GID}};
    for (const auto& c : cases) {
        ComPtr<TFakePrefs> prefs = DirectPrefs(Server.Port());
        prefs->Integers[idDefaultGroup] = c.Group;
        if (c.Fail != S_OK)
            prefs->FailInteger[idDefaultGroup] = c.Fail;
        Make(prefs.Get());
        // A fresh context stays at GID 0 until Reset. Group 1234567 is cut to 123456, then
        // subgroup 999 is added.
        EXPECT_EQ(GID(), 0u);
        Reset();
        EXPECT_EQ(GID(), c.Gid) << c.Group;
    }
}

// Bit 24 must be set. A low part of 0x1FF selects the UID and 0x2FF the GID, and the other high
// bits are ignored. 0x3FF, a clear bit 24 or a zero low part changes neither value, and As(0, 0)
// clears both before each case.
TEST_F(SecContext, SetIdentityValueLooksAtBit24AndTheLowPart)
{
    const struct {
        uint32_t Id;
        uint32_t Uid, Gid;
    } cases[] = {
        {0x010001FF, 5, 0}, {0x010002FF, 0, 5}, {0x030001FF, 5, 0}, {0xFF0002FF, 0, 5},
        {0x010003FF, 0, 0}, {0x000001FF, 0, 0}, {0x01000000, 0, 0},
    };
    for (const auto& c : cases) {
        As(0, 0);
        Set(c.Id, 5);
        EXPECT_EQ(UID(), c.Uid) << std::hex << c.Id;
        EXPECT_EQ(GID(), c.Gid) << std::hex << c.Id;
    }
    // A null value pointer changes nothing.
    CallSlot<void>(C(), slSetIdentityValue, valUID, static_cast<uint32_t*>(nullptr));
    EXPECT_EQ(UID(), 0u);
}

TEST_F(SecContext, LoginLogout)
{
    FillStore();
    // Refused: the default identity, even after another one was set.
    EXPECT_EQ(Login(u"Default", u"wrong"), 1);
    EXPECT_EQ(UID(), 0u);
    EXPECT_EQ(GID(), DEFAULT_GID);
    EXPECT_EQ(NoCredentials(), 1);

    // A successful login keeps the default identity; it changes only the credentials.
    EXPECT_EQ(Login(u"Default", u"pw"), 0);
    EXPECT_EQ(UID(), 0u);
    EXPECT_EQ(GID(), DEFAULT_GID);
    EXPECT_EQ(NoCredentials(), 0);
    // Setting the identity keeps the credentials.
    As(3, GID_B);
    EXPECT_EQ(NoCredentials(), 0);

    ComPtr<IACLRep> store = Store();
    // Logging out with true keeps the store's contents. Logging out with false empties the store,
    // so the password is gone and the last login is refused.
    EXPECT_EQ(CallSlot<int32_t>(C(), slLogout, true), 0);
    EXPECT_EQ(Anonymous(), 1);
    EXPECT_EQ(NoCredentials(), 1);
    EXPECT_FALSE(store->IsEmpty());
    Login(u"Default", u"pw");
    CallSlot<int32_t>(C(), slLogout, false);
    EXPECT_EQ(Anonymous(), 1);
    EXPECT_TRUE(store->IsEmpty());
    EXPECT_EQ(Login(u"Default", u"pw"), 1);
}

// Registering a TDOContainer puts the context into privileged mode, yet the anonymous identity is
// still denied every check.
TEST_F(SecContext, AnonymousIsDeniedEverythingEvenPrivileged)
{
    ComPtr<TContainer> container(new TContainer("TDOContainer"));
    for (bool privileged : {false, true}) {
        if (privileged) {
            ASSERT_EQ(Register(container.Get(), true), 0);
        }
        for (const TCheckSlot& s : CHECK_SLOTS) {
            EXPECT_EQ(Check(s.Slot, 0, 0), 1) << s.Name;
            EXPECT_EQ(Check(s.Slot, 5, 2009999123u), 1) << s.Name;
        }
    }
}

// Reset first makes the identity non-anonymous. Without a registered container, the empty store
// denies.
TEST_F(SecContext, PrivilegedNonAnonymousIsGrantedEverything)
{
    ComPtr<TContainer> container(new TContainer("TDBDOContainers"));
    Reset();
    EXPECT_EQ(Check(slMayDelete, 7, GID_A), 1);  // the empty store grants nothing
    ASSERT_EQ(Register(container.Get(), true), 0);
    for (const TCheckSlot& s : CHECK_SLOTS)
        EXPECT_EQ(Check(s.Slot, 7, GID_A), 0) << s.Name;
}

TEST_F(SecContext, OwnerAndOpenGroupNeedNoStore)
{
    Reset();
    // Uid 0 with the context's own default group counts as its own object; uid 1 with the same
    // group does not.
    EXPECT_EQ(Check(slMayWrite, 0, DEFAULT_GID), 0);  // its own object
    EXPECT_EQ(Check(slMayWrite, 1, DEFAULT_GID), 1);
    As(8, GID_B);
    // Group 9999 in both layouts: 2 009999 123 and 1 09999 0 001.
    for (uint32_t openGid : {2009999123u, 2009999000u, 1099990001u})
        for (const TCheckSlot& s : CHECK_SLOTS)
            EXPECT_EQ(Check(s.Slot, 5, openGid), 0) << s.Name << " " << openGid;
}

TEST_F(SecContext, ObjectChecksAskTheStore)
{
    FillStore();
    As(8, GID_B);
    const struct {
        int Slot;
        int32_t Plain, LoggedIn;
    } cases[] = {
        {43, 1, 1},  // MayAuthor: nobody passed it on
        {45, 1, 1},  // MayRedline
        {46, 0, 0},  // MayWrite: granted by the holder to foreign groups
        {47, 1, 1},  // MayAppend
        {48, 1, 0},  // MayDelete: only through the holder's password
        {49, 1, 1},  // MayAuthor2
        {52, 0, 0},  // MayWrite2
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.Slot, 7, GID_A), c.Plain) << c.Slot;
    // The password's rights add delete, so only MayDelete changes after the login.
    ASSERT_EQ(Login(u"Default", u"pw"), 0);
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.Slot, 7, GID_A), c.LoggedIn) << c.Slot;
    // The identity checks answer with anonymity only.
    for (const TCheckSlot& s : CHECK_SLOTS) {
        if (!s.Object) {
            EXPECT_EQ(Check(s.Slot, 12345, 99), 0) << s.Name;
        }
    }
}

// Adding a known class answers 0. Removing one answers 0 while that class's count stays above
// zero, and 1 once the count falls to or is already at zero. Class names are compared with case,
// so "tdocontainer" is unknown. Unknown names and objects without a class name answer 0, and a
// null object answers 1.
TEST_F(SecContext, RegisterContainerCountsPerClass)
{
    ComPtr<TContainer> doc(new TContainer("TDOContainer"));
    ComPtr<TContainer> dbdo(new TContainer("TDBDOContainers"));
    ComPtr<TContainer> other(new TContainer("tdocontainer"));
    ComPtr<TSecSink> noClassName(new TSecSink);
    const struct {
        IUnknown* Object;
        bool Add;
        int32_t Result;
    } steps[] = {
        {doc.Get(), true, 0},          {doc.Get(), true, 0},  {doc.Get(), false, 0}, {doc.Get(), false, 1},
        {dbdo.Get(), false, 1},        {doc.Get(), false, 1}, {dbdo.Get(), true, 0}, {other.Get(), false, 0},
        {noClassName.Get(), false, 0}, {doc.Get(), true, 0},  {nullptr, true, 1},    {dbdo.Get(), false, 1},
        {doc.Get(), false, 1},         {doc.Get(), true, 0},
    };
    int n = 0;
    for (const auto& s : steps)
        EXPECT_EQ(Register(s.Object, s.Add), s.Result) << "step " << n++;
}

// Each accessor hands out an owned reference that get adopts. A sink count of 2 means the test's
// reference plus the context's, and it drops to 1 when the context goes. Attaching a non-sink or
// null clears the sink, and SetPreferences(nullptr) leaves the fixture's reference as the only
// one.
TEST_F(SecContext, AccessorsHoldTheirReferences)
{
    ComPtr<TSecSink> sink(new TSecSink);
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    ComPtr<TContainer> notASink(new TContainer("x"));
    auto get = [&](int slot) {
        IUnknown* itf = nullptr;
        CallSlot<void>(C(), slot, &itf);
        return ComPtr<IUnknown>::Attach(itf);
    };

    CallSlot<void>(C(), slAttachEventSink, static_cast<IUnknown*>(sink.Get()), true);
    EXPECT_EQ(get(slGetEventSink).Get(), static_cast<IUnknown*>(static_cast<ISecCtxEvent*>(sink.Get())));
    CallSlot<void>(C(), slAttachEventSink, static_cast<IUnknown*>(sink.Get()), false);
    EXPECT_FALSE(get(slGetEventSink));
    CallSlot<void>(C(), slAttachEventSink, static_cast<IUnknown*>(notASink.Get()), true);
    EXPECT_FALSE(get(slGetEventSink));
    CallSlot<void>(C(), slSetEventSink, static_cast<ISecCtxEvent*>(sink.Get()));
    CallSlot<void>(C(), slAttachEventSink, static_cast<IUnknown*>(nullptr), true);
    EXPECT_FALSE(get(slGetEventSink));
    CallSlot<void>(C(), slSetEventSink, static_cast<ISecCtxEvent*>(sink.Get()));
    EXPECT_TRUE(get(slGetEventSink));

    CallSlot<void>(C(), slSetLocalize, static_cast<ILocalize*>(localize.Get()));
    EXPECT_EQ(get(slGetLocalize).Get(), static_cast<IUnknown*>(static_cast<ILocalize*>(localize.Get())));
    EXPECT_EQ(get(slGetPreferences).Get(), static_cast<IUnknown*>(static_cast<IIniFileReadAccs*>(Prefs.Get())));
    CallSlot<void>(C(), slSetPreferences, static_cast<IIniFileReadAccs*>(nullptr));
    EXPECT_FALSE(get(slGetPreferences));
    EXPECT_EQ(Prefs->RefCount(), 1u);

    EXPECT_EQ(sink->RefCount(), 2u);
    EXPECT_EQ(localize->RefCount(), 2u);
    Ctx.Reset();
    EXPECT_EQ(sink->RefCount(), 1u);
    EXPECT_EQ(localize->RefCount(), 1u);
}

// The text starts empty, and non-ASCII UTF-16 characters come back unchanged.
TEST_F(SecContext, TextRoundTrip)
{
    zel::TBStr text;
    CallSlot<void>(C(), slGetText, text.Put());
    EXPECT_EQ(text.Str(), "");
    CallSlot<void>(C(), slSetText, u"Zeichnung \u00e4\u20ac");
    CallSlot<void>(C(), slGetText, text.Put());
    EXPECT_EQ(text.View(), u"Zeichnung \u00e4\u20ac");
}
