// Helpers of the security context tests: the host's side of its interfaces (preferences,
// localiser, event sink, container objects), the context made through the export of the
// library loaded as a host loads it, calls by slot number, answers to its dialogs, and test
// programs run again as child processes (a host without windows, with a log book).
#pragma once

#include "platform/ComBase.h"
#include "tests/common/CallSlot.h"

#include "include/KORA.h"

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace zeltest {

// The host's preferences: integers and texts by id (0 and empty when not set); an id in
// FailInteger or FailString answers that code to that read.
class TFakePrefs : public zel::TComObject<IIniFileReadAccs> {
public:
    std::map<uint32_t, int32_t> Integers;
    std::map<uint32_t, std::string> Texts;
    std::map<uint32_t, HRESULT> FailInteger;
    std::map<uint32_t, HRESULT> FailString;
    std::vector<std::string> Calls;  // "I 0x1101", "S 0x10001101"

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT ReadInteger(uint32_t id, int32_t* value) override;
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT ReadString(uint32_t id, BSTR* value) override;
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
};

// The host's localiser: texts by "key" or "key|section"; a key in Fail answers E_FAIL.
// Keys it does not know come back as "<key>".
class TFakeLocalize : public zel::TComObject<ILocalize> {
public:
    std::map<std::string, std::string> Texts;
    std::vector<std::string> Fail;
    std::vector<std::string> Calls;  // "key" or "key|section"

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Translate(const char16_t* key, BSTR* text) override;
    HRESULT TranslateSection(const char16_t* key, const char16_t* section, BSTR* text) override;

private:
    HRESULT Answer(const std::string& call, BSTR* text);
};

// The host's event sink: records its calls ("SaveDrawing", "StopApplication",
// "BeginBusy -11", "EndBusy"); OnCall runs after each is recorded.
class TSecSink : public zel::TComObject<ISecCtxEvent> {
public:
    std::vector<std::string> Calls;
    std::function<void(const std::string&)> OnCall;

    HRESULT SaveDrawing() override { return Record("SaveDrawing"); }
    HRESULT StopApplication() override { return Record("StopApplication"); }
    HRESULT BeginBusy(int32_t cursor) override { return Record("BeginBusy " + std::to_string(cursor)); }
    HRESULT EndBusy() override { return Record("EndBusy"); }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    int Count(const std::string& call) const;

private:
    HRESULT Record(const std::string& call);
};

// A host object that tells its class name.
class TContainer : public zel::TComObject<IClassName> {
public:
    explicit TContainer(std::string name) : FName(std::move(name)) {}
    void GetClassName(BSTR* name) override;

private:
    std::string FName;
};

// The export SecurityCtx of the library of this build (loaded as a host loads it).
TSecurityCtxExport SecurityCtxExport();
TDllCanUnloadNow CanUnloadNowExport();

// A new context through the export; the holder has its one reference.
zel::ComPtr<ISecurityCtx> NewContext(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                     const TSecCtxOptions* options);

// Preferences for a direct connect to 127.0.0.1:port.
zel::ComPtr<TFakePrefs> DirectPrefs(int port);

// A server on 127.0.0.1 that answers like the real one: each connection is greeted and
// served; the first Refuse connections are closed at once (a failed attempt).
class TLoopbackServer {
public:
    explicit TLoopbackServer(int refuse = 0);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    int Connections() const { return FConnections.load(); }
    // Served connections that the client has closed.
    int Closed() const { return FClosed.load(); }
    // Every further connection is closed at once.
    void RefuseAll() { FRefuse.store(1 << 30); }

private:
    void Run();
    void Serve(int fd);
    int FListen = -1;
    int FPort = 0;
    std::atomic<int> FRefuse;
    std::atomic<int> FConnections{0};
    std::atomic<int> FClosed{0};
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FPeers;
    std::thread FThread;
};

// Answers the modal windows that open, one handler per window, in order; a window
// nobody expected fails the test, is closed and makes the application quit.
class TDialogAnswers {
public:
    TDialogAnswers();
    void Then(std::function<void(QWidget*)> handler) { FHandlers.push_back(std::move(handler)); }
    bool AllUsed() const { return FHandlers.empty(); }
    int Shown() const { return FShown; }

private:
    void Poll();
    QTimer FTimer;
    QPointer<QWidget> FCurrent;
    std::deque<std::function<void(QWidget*)>> FHandlers;
    int FShown = 0;
};

// Lets the application run its loops again after a test made it quit.
void ResetQuit();

// The visible top-level windows of that object name.
std::vector<QWidget*> VisibleWindows(const char* objectName);
// Clicks the push button of that name in w.
void ClickButton(QWidget* w, const char* name);

// Runs the test programme again as a child: only the test filter given, with the
// environment variable ZEL_SECCTX_CHILD set to scenario, and "/l log" when log is not empty.
// Its exit code (-1 when it had to be stopped after timeoutMs).
int RunChild(const std::string& filter, const std::string& scenario, const std::string& log, uint32_t timeoutMs);
// The scenario of a child run, or empty in the parent.
std::string ChildScenario();
// The lines of a log book file (without CR LF).
std::vector<std::string> LogLines(const std::string& path);

}  // namespace zeltest
