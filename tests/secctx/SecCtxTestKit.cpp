/*
 * Implements the host-side fakes and helpers for the security context tests. The fake preferences,
 * localiser and event sink record each call as a string in Calls before they answer, so a test can
 * compare the exact order of calls. A context is made by looking up the SecurityCtx export in the
 * library that dlopen opens after Kora() has loaded it. TLoopbackServer accepts on a loopback
 * listener in its own thread and serves each connection in a further thread until the destructor
 * sets FStop. TDialogAnswers polls every 20 ms for the active modal widget and passes each new one
 * to the next queued handler. RunChild starts this test program again with a filter and passes the
 * scenario in ZEL_SECCTX_CHILD, which the child reads back through ChildScenario.
 */
#include "tests/secctx/SecCtxTestKit.h"

#include "platform/WideString.h"
#include "tests/common/GuiApp.h"
#include "tests/common/KoraHost.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/netlib/NetTestKit.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zeltest {

namespace {

// Formats value as upper-case hex with a 0x prefix, as in the call records: 4353 gives "0x1101".
// Sixteen bytes hold the longest result, "0xFFFFFFFF", plus its terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// The read is recorded before the failure check, so a failed read still shows in Calls. A failing
// id returns its own code and leaves *value untouched. An id that is neither failing nor set reads
// as 0 with S_OK.
HRESULT TFakePrefs::ReadInteger(uint32_t id, int32_t* value)
{
    Calls.push_back("I " + Hex(id));
    if (auto f = FailInteger.find(id); f != FailInteger.end())
        return f->second;
    auto it = Integers.find(id);
    *value = it != Integers.end() ? it->second : 0;
    return S_OK;
}

// Works in the same order as ReadInteger. An id that is not set yields a BSTR made from the empty
// string, still with S_OK.
HRESULT TFakePrefs::ReadString(uint32_t id, BSTR* value)
{
    Calls.push_back("S " + Hex(id));
    if (auto f = FailString.find(id); f != FailString.end())
        return f->second;
    auto it = Texts.find(id);
    *value = zel::StrToBstr(it != Texts.end() ? it->second : std::string());
    return S_OK;
}

HRESULT TFakeLocalize::Translate(const char16_t* key, BSTR* text)
{
    return Answer(zel::WideToStr(key), text);
}

HRESULT TFakeLocalize::TranslateSection(const char16_t* key, const char16_t* section, BSTR* text)
{
    return Answer(zel::WideToStr(key) + "|" + zel::WideToStr(section), text);
}

// Both translate calls share this. The fail list and the "<key>" fallback match on the key alone,
// which is the text before '|'. The texts map is tried first with the full "key|section" and then
// with the bare key. For example, "@Retry|FormReconnect" with Fail {"@Retry"} gives E_FAIL. With
// no entry under either form, the result is "<@Retry>" with S_OK.
HRESULT TFakeLocalize::Answer(const std::string& call, BSTR* text)
{
    Calls.push_back(call);
    // For a call without a section, find returns npos, and substr then takes the whole string.
    const std::string key = call.substr(0, call.find('|'));
    for (const std::string& f : Fail) {
        if (f == key)
            return E_FAIL;
    }
    auto it = Texts.find(call);
    if (it == Texts.end())
        it = Texts.find(key);
    *text = zel::StrToBstr(it != Texts.end() ? it->second : "<" + key + ">");
    return S_OK;
}

// OnCall runs after the call is stored, so a callback that inspects Calls already sees the call.
// Every sink method answers S_OK.
HRESULT TSecSink::Record(const std::string& call)
{
    Calls.push_back(call);
    if (OnCall)
        OnCall(call);
    return S_OK;
}

// Only exact matches count, so "BeginBusy" does not match "BeginBusy -11".
int TSecSink::Count(const std::string& call) const
{
    int n = 0;
    for (const std::string& c : Calls)
        n += c == call;
    return n;
}

void TContainer::GetClassName(BSTR* name)
{
    *name = zel::StrToBstr(FName);
}

// The static initialiser opens the library once per process. RTLD_LOCAL keeps its symbols out of
// the global namespace, and RTLD_NODELETE keeps it mapped after a dlclose. If dlopen fails, the
// handle stays null for the life of the process and every call returns nullptr.
TSecurityCtxExport SecurityCtxExport()
{
    static void* const library = [] {
        Kora();  // loads it, kept for the process's life
        return ::dlopen((std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME).c_str(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }();
    return library ? reinterpret_cast<TSecurityCtxExport>(::dlsym(library, "SecurityCtx")) : nullptr;
}

TDllCanUnloadNow CanUnloadNowExport()
{
    return Kora().CanUnloadNow;
}

// context starts null, so a missing export, or an export that writes nothing, gives an empty
// holder.
zel::ComPtr<ISecurityCtx> NewContext(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                     const TSecCtxOptions* options)
{
    ISecurityCtx* context = nullptr;
    if (TSecurityCtxExport securityCtx = SecurityCtxExport())
        securityCtx(&context, sink, prefs, localize, options);
    return zel::ComPtr<ISecurityCtx>::Attach(context);
}

// Only the host text and the port integer are set. Every other id reads as 0 or empty through the
// fake's defaults.
zel::ComPtr<TFakePrefs> DirectPrefs(int port)
{
    zel::ComPtr<TFakePrefs> prefs(new TFakePrefs);
    prefs->Texts[idServerHost] = "127.0.0.1";
    prefs->Integers[idServerPort] = port;
    return prefs;
}

// The listener is created before the accept thread starts, so Run never polls an unset descriptor.
TLoopbackServer::TLoopbackServer(int refuse) : FRefuse(refuse)
{
    FListen = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Run(); });
}

// FStop ends the accept loop and every serving loop within one 20 ms poll. The accept thread is
// joined first, so FPeers no longer grows while the peers are being joined. The listener is closed
// last.
TLoopbackServer::~TLoopbackServer()
{
    FStop.store(true);
    FThread.join();
    for (std::thread& peer : FPeers)
        peer.join();
    ::close(FListen);
}

// Polls with a 20 ms timeout so the stop flag is seen promptly. Each accepted connection is
// counted. While FRefuse is positive, the connection is closed at once and FRefuse drops by one,
// so refuse = 2 makes the first two attempts fail and serves the third.
void TLoopbackServer::Run()
{
    while (!FStop.load()) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++FConnections;
        if (FRefuse.load() > 0) {
            --FRefuse;
            ::close(fd);
            continue;
        }
        FPeers.emplace_back([this, fd] { Serve(fd); });
    }
}

// Sends the greeting first, then collects received bytes in pending, because one recv may hold
// part of a command or several commands. Each complete line taken by TakeCommandLine gets
// TGreetingServer's answer, and an empty answer sends nothing. A recv of 0 or an error counts as
// closed by the client; a stop through FStop does not count.
void TLoopbackServer::Serve(int fd)
{
    const std::string greeting = AcceptedGreeting();
    ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    std::string pending;
    char buffer[4096];
    while (!FStop.load()) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ++FClosed;
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        std::string line;
        while (TakeCommandLine(pending, line)) {
            const std::string answer = TGreetingServer::Answer(line, 300000);
            if (!answer.empty())
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

// Qt timers fire only while an event loop runs. A modal dialog's own loop provides one, so
// handlers run from inside ShowModal.
TDialogAnswers::TDialogAnswers()
{
    GuiApp();  // the timer needs the application's event loop
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start(20);
}

// The answered mark is a property on the widget itself, so a window is handled once even though it
// stays the active modal for many ticks. When the active modal changes, the new window's mark is
// reset. The handler is posted with w as the context rather than called here, so it runs after
// Poll returns and is dropped if w is destroyed first.
void TDialogAnswers::Poll()
{
    QWidget* w = QApplication::activeModalWidget();
    if (w != FCurrent) {
        FCurrent = w;
        if (w)
            w->setProperty("zeltest-answered", false);
    }
    if (!w || !w->isVisible() || w->property("zeltest-answered").toBool())
        return;
    w->setProperty("zeltest-answered", true);
    ++FShown;
    // With no handler left, the window counts as a failure. It is closed in a later event, but
    // only if it is a QDialog.
    if (FHandlers.empty()) {
        ADD_FAILURE() << "unexpected window " << w->objectName().toStdString();
        QTimer::singleShot(0, w, [w] {
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->done(0);
        });
        // A host that keeps being asked quits, so that the test ends.
        QCoreApplication::exit(1);
        return;
    }
    auto handler = std::move(FHandlers.front());
    FHandlers.pop_front();
    QTimer::singleShot(0, w, [handler = std::move(handler), w] { handler(w); });
}

// The queued exit(0) runs inside the exec started here, so exec returns at once and leaves the
// loop ready for the next test.
void ResetQuit()
{
    // The application's own loop clears the quit state when it starts and when it ends.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Only visible top-level widgets count, so a hidden or already closed window of that name is not
// returned.
std::vector<QWidget*> VisibleWindows(const char* objectName)
{
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            found.push_back(w);
    }
    return found;
}

// ASSERT_NE returns from this helper only. The calling test goes on with the failure recorded.
void ClickButton(QWidget* w, const char* name)
{
    auto* button = w->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

namespace {
// The variable through which a parent hands the scenario to its child run.
constexpr const char* ChildVar = "ZEL_SECCTX_CHILD";
}

// The old log is removed first, so LogLines reads only what this child writes. The variable is set
// only around the construction of the child process and then cleared, so the parent's
// ChildScenario stays empty. The child's output is printed only when its exit code is not 0.
int RunChild(const std::string& filter, const std::string& scenario, const std::string& log, uint32_t timeoutMs)
{
    std::vector<std::string> args{"--gtest_filter=" + filter};
    if (!log.empty()) {
        std::remove(log.c_str());
        args.push_back("/l");
        args.push_back(log);
    }
    ::setenv(ChildVar, scenario.c_str(), 1);
    THostProcess child("/proc/self/exe", args, nullptr);
    ::unsetenv(ChildVar);
    const int code = child.Quit(timeoutMs);
    if (code != 0) {
        for (const std::string& line : child.Lines())
            std::printf("child: %s\n", line.c_str());
    }
    return code;
}

std::string ChildScenario()
{
    const char* scenario = std::getenv(ChildVar);
    return scenario ? scenario : "";
}

// Splits on CR LF only. Text after the last CR LF is dropped, and a bare LF stays inside its line.
// A missing file reads as empty and gives no lines.
std::vector<std::string> LogLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t eol; (eol = text.find("\r\n", start)) != std::string::npos; start = eol + 2)
        lines.push_back(text.substr(start, eol - start));
    return lines;
}

}  // namespace zeltest
