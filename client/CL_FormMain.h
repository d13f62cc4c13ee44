// The diagnostic client's main window: holds the program's client object of the library,
// reports the local network details at start, connects to and disconnects from the server,
// shows the library's log lines, prints and saves its report, and runs the connect/
// disconnect loop test and the multi-access test.
#pragma once

#include "client/CLI_Testcases.h"

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/Sync.h"

#include <QEvent>
#include <QMainWindow>
#include <QPrinter>

#include <cstdint>
#include <memory>
#include <string>

class QFileDialog;
class QPrintDialog;
class QTimer;

namespace Ui {
class TFormClient;
}

namespace zel {

class TDoubleImageList;

// The window messages of the client, as posted events of our own types.
constexpr QEvent::Type WM_NULL = static_cast<QEvent::Type>(QEvent::User);
constexpr QEvent::Type WM_VANTLOG = static_cast<QEvent::Type>(QEvent::User + 1);

// A log line of the library: its kind and its own copy of the text.
class TVantLogEvent : public QEvent {
public:
    TVantLogEvent(int32_t kind, std::string text) : QEvent(WM_VANTLOG), Kind(kind), Text(std::move(text)) {}
    const int32_t Kind;
    const std::string Text;
};

// Colours of the status view.
constexpr uint32_t clBlack = 0x000000;
constexpr uint32_t clSilver = 0xC0C0C0;

// The default port of "Connect to...".
constexpr uint16_t DefaultDirectedPort = 32095;

class TFormClient : public QMainWindow, public IKORAEvent {
    Q_OBJECT

public:
    explicit TFormClient(QWidget* parent = nullptr);
    ~TFormClient() override;

    // IKORAEvent. The window is not reference-counted: references the library holds do not
    // keep it alive, and it detaches itself before it goes.
    HRESULT QueryInterface(const IID& riid, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    void ClientListChanged(const char16_t*) override {}
    // Callable from any thread: copies the text and posts it to the window.
    void LogMessage(int32_t kind, const char16_t* text) override;
    void ConnectRequest(const char16_t*, bool*) override {}
    void PeerConnected(const char16_t*) override {}
    void PeerDisconnected() override {}

    // Window operations of the report and the connect actions.
    void AppendStatus(const std::string& text, uint32_t colour = clBlack);
    int32_t ConnectWithSettings();
    int32_t ConnectToWithSettings(const std::string& host, uint16_t port);
    void ShowConnectError(int32_t code);
    void ShowRemoteVersion();
    void ShowServerAddress();
    bool AskServerAddress(std::string& host, uint16_t& port);
    void UpdateConnectActions();

    // Action handlers.
    void acKoraConnectExecute();
    void acKoraConnectToExecute();
    void acKoraDisconnectExecute();
    void acFilePrintMemoExecute();
    void acEdSaveToFileExecute();
    void acEditCopyExecute();
    void acEditSelectAllExecute();
    void acEditDeleteExecute();
    void acTestcaseExecute();
    void acTestcaseSTOPExecute();
    void acZelMultiAccessTestExecute();

    // Prints the status view on printer, job title "ZEL Client".
    void PrintMemo(QPrinter& printer);
    // Writes the status view's plain text, lines ended by CR LF; false when it cannot.
    bool SaveMemo(const std::string& fileName);

    IVantClient* Client() const { return FClient.Get(); }
    bool Busy() const { return FBusy; }
    bool TestRunning() const { return FTestRunning; }
    int DebugLevel() const { return FDebugLevel; }
    const std::string& DirectedHost() const { return FDirectedHost; }
    uint16_t DirectedPort() const { return FDirectedPort; }
    TTrashTask& TrashTask() { return *FTrashTask; }
    QPrinter& Printer() { return FPrinter; }
    QFileDialog* SaveDialog() const { return SD; }

    // The run number at which the loop test ends (5700: runs 1 to 5699).
    int FLoopEnd = 5700;

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void LoadSettings();
    void LoadImages();
    void WMClientLog(const TVantLogEvent& event);
    void NopPause();
    void WatchDogTimer();
    bool UseTrashtask() const;
    void ConnectDone(int32_t code);
    // DateTimeToStr of now: the short date and the long time.
    static std::string NowText();

    std::unique_ptr<Ui::TFormClient> ui;
    ComPtr<IVantClient> FClient;
    bool FBusy = false;
    bool FTestRunning = false;
    int FDebugLevel = 0;
    std::string FDirectedHost;
    uint16_t FDirectedPort = DefaultDirectedPort;
    TCriticalSection FLogLock;
    std::unique_ptr<TTrashTask> FTrashTask;
    // The sink the multi-access threads report to; detached when the window goes.
    ComPtr<TKoraEventRelay> FThreadSink;
    bool FShown = false;
    bool FConnectMarked = false;

    QPrinter FPrinter;
    QFileDialog* SD = nullptr;
    QTimer* WatchDog = nullptr;
    TDoubleImageList* DoubleImageList1 = nullptr;
};

}  // namespace zel
