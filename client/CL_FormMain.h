// The diagnostic client's main window: holds the program's client object of the library,
// reports the local network details at start, connects to and disconnects from the server,
// shows the library's log lines, prints and saves its report, and runs the connect/
// disconnect loop test and the multi-access test.
#pragma once

#include "client/CLI_Testcases.h"

#include "hostkit/HostEventSink.h"
#include "include/KORA_TLB.h"
#include "platform/ComBase.h"

#include <QEvent>
#include <QIcon>
#include <QMainWindow>
#include <QPrinter>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QPrintDialog;
class QTimer;

namespace Ui {
class TFormClient;
}

namespace zel {

class TDoubleImageList;

// The program's icon, of its windows and its boxes.
QIcon ClientIcon();

// An empty window event: wakes the loop test's waits.
constexpr QEvent::Type WM_NULL = static_cast<QEvent::Type>(QEvent::User);

// Colours of the status view.
constexpr uint32_t CL_BLACK = 0x000000;
constexpr uint32_t CL_SILVER = 0xC0C0C0;

class TFormClient : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormClient(QWidget* parent = nullptr);
    ~TFormClient() override;

    // Window operations of the report and the connect actions.
    void AppendStatus(const std::string& text, uint32_t colour = CL_BLACK);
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

    // The session ends (SIGTERM, SIGINT): the program ends whatever is open or running, and
    // the next close is not refused.
    void EndSession();

    // Prints the status view on printer, job title "ZEL Client".
    void PrintMemo(QPrinter& printer);
    // Writes the status view's plain text, lines ended by CR LF; false when it cannot, with
    // the operating system's error code in error (when given).
    bool SaveMemo(const std::string& fileName, int* error = nullptr);

    IVantClient* Client() const { return FClient.Get(); }
    // The sink the window's client object and the multi-access threads report to; callable
    // from any thread, it posts each log line to the window.
    IKORAEvent* EventSink() const { return FSink.Get(); }
    bool Busy() const { return FBusy; }
    bool TestRunning() const { return FTestRunning; }
    int DebugLevel() const { return FDebugLevel; }
    const std::string& DirectedHost() const { return FDirectedHost; }
    uint16_t DirectedPort() const { return FDirectedPort; }
    TTrashTask& TrashTask() { return *FTrashTask; }
    QPrinter& Printer() { return FPrinter; }
    QFileDialog* SaveDialog() const { return SD; }

    // The run number at which the loop test ends (5700: runs 1 to 5699).
    void SetLoopEnd(int loopEnd) { FLoopEnd = loopEnd; }

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void LoadSettings();
    void LoadImages();
    void WMClientLog(int32_t kind, std::string text);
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
    int FLoopEnd = 5700;
    std::string FDirectedHost;
    uint16_t FDirectedPort = KORA_COMMAND_PORT;
    // Settings that did not read (and kept their defaults), for the start report.
    std::vector<std::string> FSettingFaults;
    // Detached when the window goes, so that threads that outlive it report to no one.
    ComPtr<THostEventSink> FSink;
    std::unique_ptr<TTrashTask> FTrashTask;
    bool FShown = false;
    bool FSessionEnding = false;
    bool FClosed = false;
    bool FConnectMarked = false;

    QPrinter FPrinter;
    QFileDialog* SD = nullptr;
    QTimer* WatchDog = nullptr;
    TDoubleImageList* DoubleImageList1 = nullptr;
};

}  // namespace zel
