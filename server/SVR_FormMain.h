// The server program's main window: hosts one server object of KORA, shows its log lines
// and connected clients, counts down to the tray after a start, and edits the settings.
#pragma once

#include "hostkit/HostEventSink.h"
#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/Sync.h"

#include <QMainWindow>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWindow;

namespace Ui {
class TFormMainServer;
}

namespace zel {

class TClientListModel;

// Icon numbers of the log list's lines.
constexpr int liInfo = 0;
constexpr int liError = 1;
constexpr int liTrace = 2;
// The item data role that carries a log line's icon number.
constexpr int LogIconRole = Qt::UserRole + 1;

class TFormMainServer : public QMainWindow {
    Q_OBJECT

public:
    // Where the window gets its server object; empty: the library binding.
    using TServerFactory = std::function<ComPtr<IVantServer>()>;

    explicit TFormMainServer(TServerFactory serverFactory = {}, QWidget* parent = nullptr);
    ~TFormMainServer() override;

    // The log list (all on the window's thread).
    void AddLog(const std::string& text, bool withTime);
    void AddError(const std::string& text, bool showBox);
    void TruncateLog(int n);
    void ScrollLogToEnd();
    // Writes every line of the log list, each ended by CR LF; raises the file's fault.
    void SaveProtocol(const std::string& fileName);

    void StartServer();
    // The session ends (SIGTERM, SIGINT): the program ends whatever is open, and the next
    // close is not refused.
    void EndSession();
    void UpdateTrayHint();
    void MinimizeCountdownTick();
    void ReloadClientList();
    // The selected line of the client list; empty when none is selected.
    std::string SelectedClientLine() const;

    IVantServer* Server() const { return FServer.Get(); }
    bool ServerActive() const { return FServerActive; }
    int32_t DebugLevel() const { return FDebugLevel; }
    int32_t LogLineLimit() const { return FLogLineLimit; }
    int32_t Countdown() const { return FCountdown; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon.get(); }

signals:
    // The window has closed; the program's message loop ends on it.
    void Closed();

public slots:
    void acShowExecute();
    void acConfigExecute();
    void About1Click();
    void acExitExecute();
    void pmiSaveProtocolClick();
    void PopupMenuClientsPopup();
    void pmiSendMsgClick();
    void pmiKillClientClick();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate(const TServerFactory& serverFactory);
    void LoadSettings();
    void ShowWaitingLogLines();
    void HandleVantLog(int32_t kind, const std::string& text);
    void HandleVantCmd(int32_t cmd);
    void RestartScrollTimer();
    void StopCountdown();
    void MinimizeApplication();
    bool IsProgramForm(const QWindow* window) const;
    void FocusWindowChanged(QWindow* window);
    bool CanCloseNow();
    void FormClose();
    void FormDestroy();

    std::unique_ptr<Ui::TFormMainServer> ui;
    ComPtr<IVantServer> FServer;
    ComPtr<THostEventSink> FSink;
    bool FServerActive = false;
    int32_t FDebugLevel = 0;
    int32_t FLogLineLimit = 2000;
    int32_t FCountdown = 30;
    bool FBusy = false;
    TCriticalSection FLogLock;
    std::unique_ptr<QSystemTrayIcon> FTrayIcon;

    QMenu* PopupMenuLog = nullptr;
    QMenu* PopupMenuTray = nullptr;
    QMenu* PopupMenuClients = nullptr;
    QFileDialog* SD = nullptr;
    TClientListModel* FClientList = nullptr;  // the lines of lbClients
    QTimer* Timer = nullptr;
    QTimer* tmrMinimize = nullptr;
    QPixmap FLogIcons[3];  // the image list of the log lines

    bool FShownOnce = false;
    bool FSessionEnding = false;
    bool FClosed = false;
    uint64_t FLogLinesLeftOut = 0;  // not yet summarised
    uint32_t FLeftOutLineTick = 0;
    bool FOtherFormHadFocus = false;  // a form of the program had the focus since the window had it
};

}  // namespace zel
