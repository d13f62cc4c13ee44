/*
 * The server program's main window. The constructor builds the menus, timers and save dialog;
 * FormCreate gets the server from the factory, attaches an event sink and pushes the stored
 * settings to the server. The first display queues StartServer, which activates the server and
 * starts the countdown that sends the window to the tray. The library's log lines and commands
 * arrive as custom events that event() dispatches. Closing asks CanCloseNow unless the session is
 * ending; FormClose then detaches the sink, and the destructor's FormDestroy deactivates and
 * releases the server.
 */
#include "server/SVR_FormMain.h"

#include "ui_SVR_FormMain.h"

#include "server/SVR_ClientListModel.h"
#include "server/SVR_FormConfig.h"
#include "server/SVR_LogDelegate.h"
#include "server/SVR_Resources.h"
#include "server/SVR_Settings.h"
#include "server/uFormAbout.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostEvents.h"
#include "hostkit/HostSettings.h"
#include "hostkit/HostTexts.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/LogBook.h"
#include "foundation/StdPasBib.h"
#include "foundation/WindowPlace.h"
#include "hostkit/KORA_Interface.h"
#include "hostkit/SettingsBootstrap.h"
#include "include/KoraOsKinds.h"
#include "platform/Tick.h"
#include "platform/WideString.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace zel {

namespace {

constexpr const char* PRODUCT_LABEL = "ZEL Server";
// The size set at the first display, grown to the minimum size where that is larger.
constexpr int FORM_SHOW_WIDTH = 682;
constexpr int FORM_SHOW_HEIGHT = 323;
// The log lines that may wait for the window, and how long one may wait.
constexpr size_t LOG_QUEUE_LINES = 2000;
// Passed to the sink's log queue together with LOG_QUEUE_LINES.
constexpr uint32_t LOG_QUEUE_AGE_MS = 1000;
// The shortest gap between two summary lines while lines keep being left out.
constexpr uint32_t LEFT_OUT_LINE_INTERVAL_MS = 1000;

ComPtr<IVantServer> ServerFromLibrary()
{
    ComPtr<IVantServer> server;
    GetKoraServerItf(server.Put());
    return server;
}

// One helper reads any BSTR property through a pointer to the getter; TBStr holds the text for the
// call.
std::string TextOf(void (IVantServer::*getter)(BSTR*), IVantServer* server)
{
    TBStr text;
    (server->*getter)(text.Put());
    return text.Str();
}

}  // namespace

TFormMainServer::TFormMainServer(TServerFactory serverFactory, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TFormMainServer>())
{
    ui->setupUi(this);

    FLogIcons[LI_INFO] = LoadMaskedIcon(":/zel/images/info.png");
    FLogIcons[LI_ERROR] = LoadMaskedIcon(":/zel/images/error.png");
    FLogIcons[LI_TRACE] = LoadMaskedIcon(":/zel/images/trace.png");
    // The pixmaps go to the delegate in index order, which must match the icon numbers stored
    // under LOG_ICON_ROLE.
    ui->lbStatus->setItemDelegate(
        new TLogItemDelegate({FLogIcons[0], FLogIcons[1], FLogIcons[2]}, LOG_ICON_ROLE, ui->lbStatus));
    // The filter on the viewport lets any click into the log stop the countdown (see eventFilter).
    ui->lbStatus->viewport()->installEventFilter(this);

    PopupMenuLog = new QMenu(this);
    PopupMenuLog->setObjectName("PopupMenuLog");
    PopupMenuLog->addAction(ui->pmiSaveProtocol);
    connect(ui->lbStatus, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenuLog->popup(ui->lbStatus->viewport()->mapToGlobal(pos)); });
    connect(ui->pmiSaveProtocol, &QAction::triggered, this, &TFormMainServer::pmiSaveProtocolClick);

    SD = new QFileDialog(this);
    SD->setObjectName("SD");
    SD->setAcceptMode(QFileDialog::AcceptSave);
    SD->setFileMode(QFileDialog::AnyFile);
    SD->setOption(QFileDialog::DontUseNativeDialog);
    SD->setDefaultSuffix("txt");
    SD->setNameFilter("Textfile (*.txt)");
    SD->setSizeGripEnabled(true);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    // Single shot: ScrollLogToEnd runs once for each start of the timer.
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, &TFormMainServer::ScrollLogToEnd);

    tmrMinimize = new QTimer(this);
    tmrMinimize->setObjectName("tmrMinimize");
    // 100 ms ticks; a count of 30 lasts 3.0 seconds.
    tmrMinimize->setInterval(100);
    connect(tmrMinimize, &QTimer::timeout, this, &TFormMainServer::MinimizeCountdownTick);

    PopupMenuTray = new QMenu(this);
    PopupMenuTray->setObjectName("PopupMenuTray");
    PopupMenuTray->addAction(ui->acShow);
    PopupMenuTray->addAction(ui->acConfig);
    PopupMenuTray->addAction(ui->About1);
    PopupMenuTray->addSeparator();
    PopupMenuTray->addAction(ui->acExit);
    connect(ui->acShow, &QAction::triggered, this, &TFormMainServer::acShowExecute);
    connect(ui->acConfig, &QAction::triggered, this, &TFormMainServer::acConfigExecute);
    connect(ui->About1, &QAction::triggered, this, &TFormMainServer::About1Click);
    connect(ui->acExit, &QAction::triggered, this, &TFormMainServer::acExitExecute);

    FClientList = new TClientListModel(this);
    ui->lbClients->setModel(FClientList);

    PopupMenuClients = new QMenu(this);
    PopupMenuClients->setObjectName("PopupMenuClients");
    PopupMenuClients->addAction(ui->pmiSendMsg);
    PopupMenuClients->addAction(ui->pmiKillClient);
    connect(PopupMenuClients, &QMenu::aboutToShow, this, &TFormMainServer::PopupMenuClientsPopup);
    connect(ui->pmiSendMsg, &QAction::triggered, this, &TFormMainServer::pmiSendMsgClick);
    connect(ui->pmiKillClient, &QAction::triggered, this, &TFormMainServer::pmiKillClientClick);

    // Focus changes of the whole application let the window rerun the start after the
    // configuration or about form closes.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &TFormMainServer::FocusWindowChanged);

    // An empty factory falls back to the library binding.
    FormCreate(serverFactory ? serverFactory : TServerFactory(ServerFromLibrary));
}

TFormMainServer::~TFormMainServer()
{
    FormDestroy();
}

void TFormMainServer::FormCreate(const TServerFactory& serverFactory)
{
    // windowTitle is still the title the form was built with; the line below replaces it with
    // PRODUCT_LABEL.
    AddLog(windowTitle().toStdString() + " V" + GetExeVersion(), false);
    AddLog(GetExeCopyright(), false);
    AddLog("---", false);
    FBusy = false;
    FCountdown = 30;
    setWindowTitle(PRODUCT_LABEL);
    AddLog("Server loading.", true);

    // The icon is always created but shown only when a tray exists; MinimizeApplication and
    // changeEvent go by its visibility.
    FTrayIcon = std::make_unique<QSystemTrayIcon>(ApplicationIcon());
    FTrayIcon->setObjectName("FTrayIcon");
    FTrayIcon->setToolTip(windowTitle());
    FTrayIcon->setContextMenu(PopupMenuTray);
    connect(FTrayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            acShowExecute();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTrayIcon->show();
    } else {
        // Without a notification area the tray's menu opens from the host field instead.
        for (QWidget* widget : {static_cast<QWidget*>(ui->edHostName), static_cast<QWidget*>(ui->Panel2)}) {
            widget->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(widget, &QWidget::customContextMenuRequested, this,
                    [this, widget](const QPoint& pos) { PopupMenuTray->popup(widget->mapToGlobal(pos)); });
        }
    }

    AddLog("Initializing kora server", true);
    // The factory may return null; every later use of FServer tests it first.
    FServer = serverFactory();
    if (FServer) {
        FServer->SetAppID(u"PN");
        FSink = ComPtr<THostEventSink>(new THostEventSink(this));
        // The window never falls more than about a second behind the library, whatever
        // it reports.
        FSink->LogQueue().SetLimits(LOG_QUEUE_LINES, LOG_QUEUE_AGE_MS);
        // The sink is attached before the settings are pushed and before any start, so every event
        // from then on reaches the window.
        FServer->SetEventSink(FSink.Get());
        ui->edHostName->setText(
            QString::fromStdString(FormatEx("%s %s", TextOf(&IVantServer::GetLocalHostName, FServer.Get()),
                                            TextOf(&IVantServer::GetLocalIP, FServer.Get()))));
    } else {
        ui->edHostName->setText("No server interface!");
    }

    SD->setDirectory(QString::fromStdString(GetExePath()));
    FDebugLevel = 0;
    FLogLineLimit = DEFAULT_LOG_LINE_LIMIT;

    TOsVersion os;
    GetOsVersionInfo(os);
    // A frame shape chosen by the OS version.
    const QFrame::Shape shape = os.Kind >= KORA_OS_WINXP ? QFrame::StyledPanel : QFrame::NoFrame;
    ui->Panel1->setFrameShape(shape);
    ui->Panel2->setFrameShape(shape);
    ui->Panel1->setFrameShadow(QFrame::Raised);
    ui->Panel2->setFrameShadow(QFrame::Raised);

    AddLog("Loading settings", true);
    LoadSettings();
}

void TFormMainServer::LoadSettings()
{
    // Read faults come back as lines in Faults rather than as a failure; each is logged without a
    // box.
    const TServerSettings settings = ReadServerSettings(ProgramSettings());
    // A settings file that did not load (kept aside); the view writes the line to the log book.
    if (!SettingsFileNotice().empty())
        AddError(SettingsFileNotice(), false);
    for (const std::string& fault : settings.Faults)
        AddError(fault, false);
    if (FServer) {
        // The UTF-16 copy lives only until the end of the statement, which is long enough for the
        // call.
        FServer->SetBindAddress(Utf8ToUtf16(settings.BindAddress).c_str());
        FServer->SetBindPort(settings.BindPort);
        FServer->SetArpdPort(settings.BindArpdPort);
        FServer->SetLifepingCycle(static_cast<uint32_t>(settings.LifepingCycle));
        FServer->SetArpMask(settings.ArpMask);
    }
    // The advanced feature only opens the client list's context menu with its send and kill
    // actions.
    if (settings.AdvancedFeature) {
        ui->lbClients->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(ui->lbClients, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& pos) { PopupMenuClients->popup(ui->lbClients->viewport()->mapToGlobal(pos)); });
    }
    // FDebugLevel decides which numbered trace lines reach the list (see HandleVantLog).
    FDebugLevel = settings.DebugLevel;
    FLogLineLimit = settings.LogLineLimit;
}

void TFormMainServer::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (e->spontaneous() || FShownOnce)
        return;
    // Placed once, at the first display; later displays (from the tray) keep the size and
    // place the user gave the window.
    FShownOnce = true;
    resize(QSize(FORM_SHOW_WIDTH, FORM_SHOW_HEIGHT).expandedTo(minimumSize()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The lambda gets the frame size and returns the top left corner that puts the frame's
        // bottom right corner on the work area's. Example: work area bottom right (1919,1039) and
        // a 700x360 frame give (1220,680).
        PlaceWindowFrame(this, [area](const QSize& frame) {
            return area.bottomRight() - QPoint(frame.width() - 1, frame.height() - 1);
        });
    }
    // The first display runs the start sequence once the window is up.
    QMetaObject::invokeMethod(this, &TFormMainServer::StartServer, Qt::QueuedConnection);
}

// Only the configuration and about forms count; for any other window the result is false.
bool TFormMainServer::IsProgramForm(const QWindow* window) const
{
    // The program's own forms; message boxes, input boxes, file dialogs and menus are none.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window)
            return qobject_cast<TFormConfig*>(widget) || qobject_cast<TFormAbout*>(widget);
    }
    return false;
}

void TFormMainServer::FocusWindowChanged(QWindow* window)
{
    // No focus window at all means that another application has the focus.
    if (!window)
        return;
    // Focus went to another window of the program; only a program form sets the flag.
    if (window != windowHandle()) {
        if (IsProgramForm(window))
            FOtherFormHadFocus = true;
        return;
    }
    // Back from another form of the program: the start sequence runs again.
    if (FShownOnce && FOtherFormHadFocus)
        QMetaObject::invokeMethod(this, &TFormMainServer::StartServer, Qt::QueuedConnection);
    // Cleared on each return of focus, so only a form that had focus since then causes a rerun.
    FOtherFormHadFocus = false;
}

void TFormMainServer::StartServer()
{
    // The library pumps window messages while it starts; a start is never entered twice.
    if (FBusy)
        return;
    // A pending log scroll is dropped while the start runs.
    Timer->stop();
    FBusy = true;
    // The guard clears FBusy on every return path, including the early one without a server.
    struct TBusyReset {
        bool& Busy;
        ~TBusyReset() { Busy = false; }
    } busyReset{FBusy};

    if (!FServer) {
        AddError("Fault: Server not startet!", false);
        return;
    }
    // GetActive is read back rather than assumed; GetState supplies the reason when the start
    // failed.
    FServer->SetActive(true);
    FServerActive = FServer->GetActive();
    const int32_t code = FServer->GetState();
    if (FServerActive) {
        AddLog("Server ready.", true);
        AddLog("AppID=" + TextOf(&IVantServer::GetAppID, FServer.Get()), true);
        AddLog("AppVer=" + TextOf(&IVantServer::GetAppVersion, FServer.Get()), true);
        const uint32_t mask = static_cast<uint32_t>(FServer->GetArpMask());
        // Only a mask other than the default is logged. The low byte prints first: 0x00FFFFFF
        // prints as 0xffffff00.
        if (mask != static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK)) {
            // The mask's bytes in memory order are its octets in address order.
            AddLog(FormatEx("ArpMask is 0x%.2x%.2x%.2x%.2x", static_cast<int>(mask & 0xFF),
                            static_cast<int>((mask >> 8) & 0xFF), static_cast<int>((mask >> 16) & 0xFF),
                            static_cast<int>(mask >> 24)),
                   true);
        }
        // Once the count has reached zero, a rerun does not start it again; a count stopped early
        // by a click resumes from where it stopped.
        if (FCountdown > 0)
            tmrMinimize->start();
        UpdateTrayHint();
        return;
    }
    switch (code) {
    case KORA_SERVER_ARP_FAILED:
        AddError("Fault: Another server is already startet!", true);
        // Queued, so the close runs after this method returns and the guard has cleared FBusy;
        // CanCloseNow would refuse it while FBusy is set.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        break;
    case KORA_SERVER_LISTEN_FAILED: AddError("Fault: TCP Server could not start!", true); break;
    case KORA_SERVER_NO_NETWORK: AddError("Fault: Server start error!", true); break;
    default: AddError("Fault: Server not startet!", true); break;
    }
}

void TFormMainServer::UpdateTrayHint()
{
    const int32_t count = FServer ? FServer->GetClientCount() : 0;
    FTrayIcon->setToolTip(QtText(FormatEx("%s\\n %d Client(s) connected...", windowTitle().toStdString(), count)));
}

void TFormMainServer::MinimizeCountdownTick()
{
    // The title shows the seconds left: a count of 25 shows 2.5.
    --FCountdown;
    if (FCountdown > 0) {
        setWindowTitle(QString::fromStdString(FormatEx("%s    %.1f", PRODUCT_LABEL, FCountdown / 10.0)));
        return;
    }
    tmrMinimize->stop();
    setWindowTitle(PRODUCT_LABEL);
    MinimizeApplication();
}

void TFormMainServer::StopCountdown()
{
    tmrMinimize->stop();
    setWindowTitle(PRODUCT_LABEL);
}

void TFormMainServer::MinimizeApplication()
{
    // With a tray the window leaves the task bar and only the tray icon shows it; without
    // one it stays reachable as a minimized window.
    if (FTrayIcon->isVisible())
        hide();
    else
        showMinimized();
}

void TFormMainServer::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    // A minimize while the tray icon shows becomes a hide; the zero-delay timer runs it after the
    // state change has been handled.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && FTrayIcon && FTrayIcon->isVisible())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TFormMainServer::acShowExecute()
{
    // showNormal brings the window back whether it was hidden or minimized.
    showNormal();
    raise();
    activateWindow();
}

void TFormMainServer::acConfigExecute()
{
    // A modal dialog on the stack that edits the program's own settings store.
    TFormConfig dialog(this);
    dialog.SetServer(FServer);
    dialog.exec();
    // The dialog's reference to the server is released as soon as it closes.
    dialog.SetServer(nullptr);
}

void TFormMainServer::About1Click()
{
    TFormAbout dialog(this);
    dialog.exec();
}

void TFormMainServer::acExitExecute()
{
    close();
}

bool TFormMainServer::event(QEvent* e)
{
    // The sink's custom event types; both are handled here and not passed to the base class.
    if (e->type() == WM_VANTLOG) {
        ShowWaitingLogLines();
        return true;
    }
    if (e->type() == WM_VANTCMD) {
        HandleVantCmd(static_cast<TVantCmdEvent*>(e)->Cmd);
        return true;
    }
    return QMainWindow::event(e);
}

void TFormMainServer::ShowWaitingLogLines()
{
    if (!FSink)
        return;
    // The queued lines are taken out in one call, each through HandleVantLog.
    FSink->ShowLogLines([this](int32_t kind, const std::string& text) { HandleVantLog(kind, text); });
    // Lines left out under a flood are summarised once the window has caught up, and once a
    // second while the flood lasts.
    FLogLinesLeftOut += FSink->LogQueue().TakeLeftOut();
    // Example: 500 lines are left out while lines keep waiting. The summary line appears once the
    // queue is empty, or once a second has passed since the last summary, and the count then
    // starts again from zero.
    if (FLogLinesLeftOut > 0
        && (FSink->LogQueue().Waiting() == 0 || TicksSince(FLeftOutLineTick) >= LEFT_OUT_LINE_INTERVAL_MS)) {
        AddLog("--" + std::to_string(FLogLinesLeftOut) + " log lines left out--", true);
        FLogLinesLeftOut = 0;
        FLeftOutLineTick = GetTickCount();
    }
}

void TFormMainServer::HandleVantLog(int32_t kind, const std::string& text)
{
    // Kinds below 1 are plain lines shown with the time.
    if (kind < 1) {
        AddLog(text, true);
        return;
    }
    // Numbered kinds are prefixed with the kind, such as "3:text", and their control characters
    // are escaped.
    const std::string line = std::to_string(kind) + ":" + EscapeCtrlChars(text);
    // With FDebugLevel 0 every numbered line goes only to the log book. A kind at or below the
    // level is shown, and the line just appended gets the trace icon.
    if (kind <= FDebugLevel) {
        AddLog(line, true);
        ui->lbStatus->item(ui->lbStatus->count() - 1)->setData(LOG_ICON_ROLE, LI_TRACE);
    } else {
        LogWriteLine(line);
    }
}

void TFormMainServer::HandleVantCmd(int32_t cmd)
{
    // The sink is told the command was taken before it is handled.
    if (FSink)
        FSink->CommandTaken(cmd);
    switch (cmd) {
    case vcClientListChanged: ReloadClientList(); break;
    case vcInfoChanged: UpdateTrayHint(); break;
    default: AddLog("Invalid VantCmd!", true); break;
    }
}

bool TFormMainServer::CanCloseNow()
{
    // A start in progress refuses the close, since the library pumps messages while it starts.
    if (FBusy)
        return false;
    // Without a server nothing holds the close back.
    if (!FServer || FServer->CanShutdown())
        return true;
    ShowMessageBox(
        this, TBoxKind::Warning, "Warning",
        QtText(FormatEx("There are still clients connected!\\nPlease stopp al clients first and try then again!")));
    return false;
}

void TFormMainServer::closeEvent(QCloseEvent* e)
{
    // After a completed close a later close event is accepted without running FormClose again.
    if (FClosed) {
        e->accept();
        return;
    }
    // The close box keeps its refusal; the session's end does not ask.
    if (!FSessionEnding && !CanCloseNow()) {
        e->ignore();
        return;
    }
    FormClose();
    FClosed = true;
    e->accept();
    // Closed is emitted only after the close has been accepted.
    emit Closed();
}

void TFormMainServer::EndSession()
{
    // Every event loop ends, those of the boxes and dialogs that are open with them. Once
    // the program's main has its turn again it closes the window, which then does not ask.
    FSessionEnding = true;
    // The flag set just above makes the following closeEvent skip CanCloseNow.
    QCoreApplication::exit(0);
}

void TFormMainServer::FormClose()
{
    if (FServer) {
        // The worker is suspended before the sink goes, so the window gets no more events.
        FServer->SuspendWorker();
        FServer->SetEventSink(nullptr);
    }
    Timer->stop();
    tmrMinimize->stop();
    if (FTrayIcon)
        FTrayIcon->hide();
}

void TFormMainServer::FormDestroy()
{
    if (FServer) {
        // The sink is detached here as well, for the case where FormClose never ran; the server is
        // then deactivated and released.
        FServer->SetEventSink(nullptr);
        FServer->SetActive(false);
        FServer.Reset();
    }
    if (FSink) {
        // Detach cuts the sink's link to this window before this reference to it goes.
        FSink->Detach();
        FSink.Reset();
    }
    FTrayIcon.reset();
}

bool TFormMainServer::eventFilter(QObject* watched, QEvent* e)
{
    // Any mouse press in the log list stops the countdown; the event still goes on to the base
    // class.
    if (watched == ui->lbStatus->viewport() && e->type() == QEvent::MouseButtonPress)
        StopCountdown();
    return QMainWindow::eventFilter(watched, e);
}

}  // namespace zel
