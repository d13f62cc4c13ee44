// The security context in a host with windows: its connect with the connecting box and the
// busy cursor, the reconnect dialog and what each choice does, the quitting host, and the
// login dialog, all through the library's export.
#include "platform/WideString.h"
#include "tests/common/CommandWire.h"
#include "tests/common/GuiApp.h"
#include "tests/common/ScriptedServer.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/netlib/NetTestKit.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <typeinfo>

using namespace zeltest;
using zel::ComPtr;

namespace {

constexpr int SL_IS_ANONYMOUS = 22;
constexpr int SL_NO_CREDENTIALS = 23;
constexpr int SL_GET_ACL_REP = 11;
constexpr int SL_LOGIN_DIALOG = 36;
constexpr int SL_SET_LOCALIZE = 18;
constexpr int SL_SET_IDENTITY_VALUE = 4;

// The reconnect dialog's message line.
std::string MessageLine(QWidget* w)
{
    const QStringList lines = w->findChild<QPlainTextEdit*>("Memo1")->toPlainText().split('\n');
    return lines.size() > 1 ? lines[1].toStdString() : std::string();
}

class GuiSecContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        // The connecting box is up exactly when the busy cursor begins.
        Sink->OnCall = [this](const std::string& call) {
            if (call.rfind("BeginBusy", 0) == 0)
                BoxesAtBusy.push_back(static_cast<int>(VisibleWindows("TFormConnecting").size()));
            if (call == "StopApplication" && Quit)
                Quit();
        };
    }
    void TearDown() override
    {
        EXPECT_TRUE(Answers.AllUsed());
        EXPECT_TRUE(VisibleWindows("TFormConnecting").empty());
        ResetQuit();
    }
    ComPtr<ISecurityCtx> Make(IIniFileReadAccs* prefs, ILocalize* localize = nullptr)
    {
        return NewContext(Sink.Get(), prefs, localize, nullptr);
    }

    ComPtr<TSecSink> Sink{new TSecSink};
    std::vector<int> BoxesAtBusy;
    std::function<void()> Quit;
    TModalAnswers Answers{TModalAnswers::TUnexpected::CloseAndQuit};
};

// A host object as a host compiled against the slot tables lays it out: a table of plain
// functions, each recording its slot. Slots the context must not call record "slot N".
// As every virtual table of this platform, the table is preceded by the offset to the
// object's top and its type (which the sanitizer's type checks read).
struct TRawHost {
    void* const* Vtable;
    std::vector<std::string>* Calls;
    int Port = 0;
    uint32_t Refs = 1;
};

template <int N>
HRESULT RawUnused(TRawHost* self)
{
    self->Calls->push_back("slot " + std::to_string(N));
    return E_NOTIMPL;
}
HRESULT RawQueryInterface(TRawHost*, const IID&, void** object)
{
    *object = nullptr;
    return E_NOINTERFACE;
}
uint32_t RawAddRef(TRawHost* self)
{
    return ++self->Refs;
}
uint32_t RawRelease(TRawHost* self)
{
    return --self->Refs;
}
HRESULT RawBeginBusy(TRawHost* self, int32_t cursor)
{
    self->Calls->push_back("BeginBusy " + std::to_string(cursor));
    return S_OK;
}
HRESULT RawEndBusy(TRawHost* self)
{
    self->Calls->push_back("EndBusy");
    return S_OK;
}
HRESULT RawReadInteger(TRawHost* self, uint32_t id, int32_t* value)
{
    self->Calls->push_back("I " + std::to_string(id));
    *value = id == idServerPort ? self->Port : 0;
    return S_OK;
}
HRESULT RawReadString(TRawHost* self, uint32_t id, BSTR* value)
{
    self->Calls->push_back("S " + std::to_string(id));
    *value = SysAllocString(id == idServerHost ? u"127.0.0.1" : u"");
    return S_OK;
}
HRESULT RawTranslate(TRawHost* self, const char16_t* key, BSTR* text)
{
    self->Calls->push_back("T " + zel::WideToStr(key));
    *text = SysAllocString(key);
    return S_OK;
}
HRESULT RawTranslateSection(TRawHost* self, const char16_t* key, const char16_t* section, BSTR* text)
{
    self->Calls->push_back("TS " + zel::WideToStr(key) + " " + zel::WideToStr(section));
    *text = SysAllocString(key);
    return S_OK;
}

template <class F>
void* Fn(F f)
{
    return reinterpret_cast<void*>(f);
}

template <class Itf>
void* Type()
{
    return const_cast<std::type_info*>(&typeid(Itf));
}

}  // namespace

// The host's interfaces are called at the slots their tables give.
TEST_F(GuiSecContext, HostInterfacesAreCalledByTheirSlots)
{
    TScriptedServer server;
    std::vector<std::string> calls;
    void* const sinkTable[] = {nullptr,        Type<ISecCtxEvent>(), Fn(RawQueryInterface), Fn(RawAddRef),
                               Fn(RawRelease), Fn(RawUnused<3>),     Fn(RawUnused<4>),      Fn(RawBeginBusy),
                               Fn(RawEndBusy), Fn(RawUnused<7>),     Fn(RawUnused<8>)};
    void* const prefsTable[] = {nullptr,           Type<IIniFileReadAccs>(), Fn(RawQueryInterface), Fn(RawAddRef),
                                Fn(RawRelease),    Fn(RawUnused<3>),         Fn(RawReadInteger),    Fn(RawUnused<5>),
                                Fn(RawUnused<6>),  Fn(RawUnused<7>),         Fn(RawUnused<8>),      Fn(RawReadString),
                                Fn(RawUnused<10>), Fn(RawUnused<11>),        Fn(RawUnused<12>)};
    void* const localizeTable[] = {nullptr,        Type<ILocalize>(), Fn(RawQueryInterface), Fn(RawAddRef),
                                   Fn(RawRelease), Fn(RawUnused<3>),  Fn(RawTranslate),      Fn(RawTranslateSection)};
    TRawHost sink{sinkTable + 2, &calls};
    TRawHost prefs{prefsTable + 2, &calls, server.Port()};
    TRawHost localize{localizeTable + 2, &calls};
    ComPtr<ISecurityCtx> context =
        NewContext(reinterpret_cast<ISecCtxEvent*>(&sink), reinterpret_cast<IIniFileReadAccs*>(&prefs),
                   reinterpret_cast<ILocalize*>(&localize), nullptr);
    ASSERT_TRUE(context);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "I 4359",       // 0x1107, the default group
                         "S 4353",       // 0x1101, the mask
                         "S 268439809",  // 0x10001101, the standard mask
                         "I 4356",
                         "I 4355",
                         "I 4354",  // the discovery ports
                         "S 4357",
                         "I 4358",  // the direct address
                         "T AppName",
                         "TS @Reconnecting FormConnecting",
                         "TS @PleaseWait FormConnecting",
                         "BeginBusy -11",
                         "EndBusy",
                     }));
    context.Reset();
    EXPECT_EQ(sink.Refs, 1u);
    EXPECT_EQ(prefs.Refs, 1u);
    EXPECT_EQ(localize.Refs, 1u);
}

TEST_F(GuiSecContext, ConnectsAtTheSecondAttemptWithoutDialog)
{
    TScriptedServer server;
    server.Refuse(1);
    ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get());
    ASSERT_TRUE(context);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Sink->Calls, (std::vector<std::string>{"BeginBusy -11", "EndBusy"}));
    EXPECT_EQ(BoxesAtBusy, std::vector<int>{1});
    EXPECT_EQ(Answers.Shown(), 0);
}

// A context made on a worker thread while the GUI thread's context shows its box: the
// worker's context takes the headless path, shows no box and leaves the GUI thread's box and
// the application object alone, whichever of the two ends first. The GUI thread keeps
// running its events meanwhile, and the test orders the two threads by flags read relaxed
// only, so that they share nothing more than two parts of a host would (the thread
// sanitizer then sees every access of one to what the other wrote).
TEST_F(GuiSecContext, ContextOnAWorkerThreadLeavesTheBoxAlone)
{
    for (const bool workerEndsFirst : {true, false}) {
        SCOPED_TRACE(workerEndsFirst ? "the worker's context ends while the box is up"
                                     : "the box goes while the worker's context connects");
        std::atomic<bool> workerDone{false};
        std::atomic<bool> guiDone{false};
        TScriptedServer guiServer;
        // The worker's login waits for the GUI thread's context when that is to end first.
        TScriptedServer workerServer(AcceptedGreeting(), [&](const std::string& line, int) {
            while (!workerEndsFirst && !guiDone.load(std::memory_order_relaxed))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return TScriptedServer::Answer(line, 300000);
        });
        std::thread worker;
        size_t boxesMeanwhile = 0;
        Sink->Calls.clear();
        Sink->OnCall = [&](const std::string& call) {
            if (call.rfind("BeginBusy", 0) != 0 || worker.joinable())
                return;
            worker = std::thread([&] {
                ComPtr<ISecurityCtx> context =
                    NewContext(nullptr, DirectPrefs(workerServer.Port()).Get(), nullptr, nullptr);
                EXPECT_TRUE(context);
                context.Reset();
                workerDone.store(true, std::memory_order_relaxed);
            });
            while (workerEndsFirst && !workerDone.load(std::memory_order_relaxed)) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            boxesMeanwhile = VisibleWindows("TFormConnecting").size();
        };
        ComPtr<ISecurityCtx> context = Make(DirectPrefs(guiServer.Port()).Get());
        guiDone.store(true, std::memory_order_relaxed);
        worker.join();
        ASSERT_TRUE(context);
        EXPECT_EQ(boxesMeanwhile, 1u);
        EXPECT_GE(workerServer.Connections(), 1);
        EXPECT_EQ(guiServer.Connections(), 1);
        EXPECT_EQ(Sink->Calls, (std::vector<std::string>{"BeginBusy -11", "EndBusy"}));
    }
}

// Every choice leads to another try; stop application lets the host quit, and the next
// failure then ends the construction without a connection.
TEST_F(GuiSecContext, EveryChoiceOfTheReconnectDialog)
{
    TScriptedServer server;
    server.RefuseAll();
    std::vector<std::string> messages;
    std::vector<int> attemptsAtDialog;
    for (const char* button : {"btSaveDrawing", "btRetry", "btReconnect", "", "btStopApp"}) {
        Answers.Then([&, button = std::string(button)](QWidget* w) {
            messages.push_back(MessageLine(w));
            attemptsAtDialog.push_back(server.Connections());
            if (button.empty())
                w->close();
            else
                ClickButton(w, button.c_str());
        });
    }
    Quit = [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); };
    // A memo text with room for the message.
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Texts["@Memo"] = "No server!\\n\\n[%s] [%s] [%s] [%s]";
    ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get(), localize.Get());
    ASSERT_TRUE(context);
    EXPECT_EQ(attemptsAtDialog, (std::vector<int>{3, 6, 9, 13, 16}));  // the reconnect makes one attempt
    EXPECT_EQ(server.Connections(), 19);
    for (const std::string& m : messages)
        EXPECT_EQ(m, "Connection error: LOGIN REFUSED");
    // Six connect cycles and the reconnect, each in its busy phase.
    const std::vector<std::string> busy{"BeginBusy -11", "EndBusy"};
    std::vector<std::string> expected;
    for (const char* after : {"SaveDrawing", "", "", "", "", "StopApplication", ""}) {
        expected.insert(expected.end(), busy.begin(), busy.end());
        if (*after)
            expected.push_back(after);
    }
    EXPECT_EQ(Sink->Calls, expected);
    EXPECT_EQ(BoxesAtBusy, std::vector<int>(7, 1));
}

// The reconnect's pause keeps the host's own events (its timers) waiting.
TEST_F(GuiSecContext, ReconnectPauseRunsNoHostEvents)
{
    TScriptedServer server;
    server.RefuseAll();
    int ticks = 0;
    QTimer hostTimer;
    QObject::connect(&hostTimer, &QTimer::timeout, [&] { ++ticks; });
    hostTimer.start(10);
    std::vector<int> ticksAtBusy;
    Sink->OnCall = [&](const std::string& call) {
        ticksAtBusy.push_back(ticks);
        if (call == "StopApplication")
            QCoreApplication::exit(0);
    };
    Answers.Then([](QWidget* w) { ClickButton(w, "btReconnect"); });
    Answers.Then([](QWidget* w) { ClickButton(w, "btStopApp"); });
    ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get());
    ASSERT_TRUE(context);
    ASSERT_EQ(Sink->Calls[2], "BeginBusy -11");  // the reconnect
    ASSERT_EQ(Sink->Calls[3], "EndBusy");
    // Two seconds of pause would have been a couple of hundred ticks.
    EXPECT_LT(ticksAtBusy[3] - ticksAtBusy[2], 20);
    EXPECT_GT(ticks, 0);
}

// However the host quits, the construction sees it before the next dialog.
TEST_F(GuiSecContext, HostQuitsInStopApplication)
{
    const std::pair<const char*, std::function<void()>> quits[] = {
        {"posted quit event",
         [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); }},
        {"exit", [] { QCoreApplication::exit(0); }},
    };
    for (const auto& [name, quit] : quits) {
        SCOPED_TRACE(name);
        TScriptedServer server;
        server.RefuseAll();
        Sink->Calls.clear();
        Answers.Then([](QWidget* w) { ClickButton(w, "btStopApp"); });
        Quit = quit;
        ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get());
        ASSERT_TRUE(context);
        EXPECT_EQ(server.Connections(), 6);
        EXPECT_EQ(Sink->Count("StopApplication"), 1);
        ResetQuit();
    }
}

// A host that creates its context from inside its running event loop and calls quit().
TEST_F(GuiSecContext, HostQuitsFromInsideItsEventLoop)
{
    TScriptedServer server;
    server.RefuseAll();
    Answers.Then([](QWidget* w) { ClickButton(w, "btStopApp"); });
    Quit = [] { QCoreApplication::quit(); };
    ComPtr<ISecurityCtx> context;
    QTimer::singleShot(0, [&] { context = Make(DirectPrefs(server.Port()).Get()); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_TRUE(context);
    EXPECT_EQ(server.Connections(), 6);
}

TEST_F(GuiSecContext, LocaliserErrorInTheDialogEndsTheConstruction)
{
    TScriptedServer server;
    server.RefuseAll();
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Fail = {"@Memo"};
    ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get(), localize.Get());
    ASSERT_TRUE(context);  // unconnected, but a context
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(Sink->Calls, (std::vector<std::string>{"BeginBusy -11", "EndBusy"}));
    EXPECT_EQ(Answers.Shown(), 0);
    EXPECT_EQ(CallSlot<int32_t>(context.Get(), SL_IS_ANONYMOUS), 1);
}

TEST_F(GuiSecContext, LoginDialog)
{
    TScriptedServer server;
    ComPtr<ISecurityCtx> context = Make(DirectPrefs(server.Port()).Get());
    ASSERT_TRUE(context);
    ISecurityCtx* c = context.Get();
    uint32_t uid = 7, gid = 2000100001u;
    CallSlot<void>(c, SL_SET_IDENTITY_VALUE, valUID, &uid);
    CallSlot<void>(c, SL_SET_IDENTITY_VALUE, valGID, &gid);
    IACLRep* store = nullptr;
    CallSlot<void>(c, SL_GET_ACL_REP, &store);
    ComPtr<IACLRep> held = ComPtr<IACLRep>::Attach(store);
    store->SetComment(u"holder");
    ASSERT_EQ(store->SetPassword(u"Default", u"pw", 0x02, 3), 0);

    auto typePassword = [](const char* password, bool ok) {
        return [=](QWidget* w) {
            auto* name = w->findChild<QLineEdit*>("edUName");
            EXPECT_EQ(name->text(), "Default");
            EXPECT_FALSE(name->isEnabled());
            auto* edit = w->findChild<QLineEdit*>("edUPass");
            QTest::keyClicks(edit, password);
            if (ok)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                ClickButton(w, "btCancel");
        };
    };
    Answers.Then(typePassword("pw", true));
    EXPECT_EQ(CallSlot<int32_t>(c, SL_LOGIN_DIALOG, uintptr_t(0)), 0);
    EXPECT_EQ(CallSlot<int32_t>(c, SL_NO_CREDENTIALS), 0);
    // Cancelled: refused, the identity as it was.
    Answers.Then(typePassword("pw", false));
    EXPECT_EQ(CallSlot<int32_t>(c, SL_LOGIN_DIALOG, uintptr_t(0)), 1);
    EXPECT_EQ(CallSlot<int32_t>(c, SL_NO_CREDENTIALS), 0);
    // A wrong password: refused, the default identity without credentials.
    Answers.Then(typePassword("nope", true));
    EXPECT_EQ(CallSlot<int32_t>(c, SL_LOGIN_DIALOG, uintptr_t(0)), 1);
    EXPECT_EQ(CallSlot<int32_t>(c, SL_NO_CREDENTIALS), 1);
    EXPECT_EQ(CallSlot<int32_t>(c, SL_IS_ANONYMOUS), 0);
    // A failing localiser: refused, no window, the identity as it was.
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Fail = {"lbUName"};
    CallSlot<void>(c, SL_SET_LOCALIZE, static_cast<ILocalize*>(localize.Get()));
    CallSlot<void>(c, SL_SET_IDENTITY_VALUE, valUID, &uid);
    EXPECT_EQ(CallSlot<int32_t>(c, SL_LOGIN_DIALOG, uintptr_t(0)), 1);
    EXPECT_EQ(Answers.Shown(), 3);
    uint32_t now = CallSlot<uint32_t>(c, 56);
    EXPECT_EQ(now, 7u);
    EXPECT_EQ(localize->RefCount(), 2u);  // the dialog let its reference go
}

// No server anywhere: a connect cycle of three discovery attempts (tens of seconds), then
// the reconnect dialog with the discovery's result; the host quits and the next cycle ends
// the construction.
class SlowGuiSecContext : public GuiSecContext {};

TEST_F(SlowGuiSecContext, NoServer)
{
    std::string message;
    Answers.Then([&](QWidget* w) {
        message = MessageLine(w);
        ClickButton(w, "btStopApp");
    });
    Quit = [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); };
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Texts["@Memo"] = "No server!\\n\\n[%s] [%s] [%s] [%s]";
    ComPtr<ISecurityCtx> context = NewContext(Sink.Get(), nullptr, localize.Get(), nullptr);
    ASSERT_TRUE(context);
    EXPECT_EQ(message, "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS");
    EXPECT_EQ(Sink->Calls,
              (std::vector<std::string>{"BeginBusy -11", "EndBusy", "StopApplication", "BeginBusy -11", "EndBusy"}));
}
