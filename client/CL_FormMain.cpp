/*
 * Runs the diagnostic client's main window. The constructor builds the save dialog, the watchdog
 * timer and the glyph list, and wires the actions. FormCreate then gets the client object, hangs
 * the event sink on it, makes the CPU-load thread and applies the settings. The first show writes
 * the start report. The library's log lines arrive as WM_VANTLOG events and are drained through
 * the sink into the status view by AppendStatus. Connect actions run under TConnectScope, which
 * holds FBusy. Closing and destruction detach the client and the sink, wait for the multi-access
 * threads and then end the load thread.
 */
#include "client/CL_FormMain.h"

#include "ui_CL_FormMain.h"

#include "client/CLI_FormEnterAdress.h"
#include "client/CLI_Makro.h"
#include "client/CLI_Settings.h"
#include "client/DoubleImageList.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostEvents.h"
#include "hostkit/HostSettings.h"
#include "hostkit/HostTexts.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/DateText.h"
#include "foundation/LogBook.h"
#include "foundation/StdPasBib.h"
#include "hostkit/SettingsBootstrap.h"
#include "platform/AtomicFile.h"
#include "platform/Guard.h"
#include "platform/WideString.h"

#include "include/KORA.h"
#include "include/KoraOsKinds.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPrintDialog>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

// Resources of a static library must be registered by name, outside any namespace.
static void InitClientResources()
{
    // Called by the constructor and by ClientIcon, so the icon files resolve even when the icon is
    // asked for before any window exists.
    Q_INIT_RESOURCE(ZEL_Client);
}

namespace zel {

namespace {

// The glyphs of the actions, in the order of the image list.
struct TActionImage {
    const char* Action;
    const char* File;
};

// The order decides each glyph's index in DoubleImageList1; LoadImages pairs each action with the
// index its own file got.
constexpr TActionImage ACTION_IMAGES[] = {
    {"acKoraConnect", ":/client/icons/connect.png"},
    {"acKoraDisconnect", ":/client/icons/disconnect.png"},
    {"acKoraConnectTo", ":/client/icons/connectto.png"},
    {"acFilePrintMemo", ":/client/icons/print.png"},
    {"acEdSaveToFile", ":/client/icons/save.png"},
    {"acEditCopy", ":/client/icons/copy.png"},
    {"acEditSelectAll", ":/client/icons/selectall.png"},
    {"acEditDelete", ":/client/icons/delete.png"},
    {"acFileExit", ":/client/icons/exit.png"},
    {"acTestcase", ":/client/icons/testcase.png"},
    {"acTestcaseSTOP", ":/client/icons/stop.png"},
    {"acUseTrashtask", ":/client/icons/trashtask.png"},
    {"acZelMultiAccessTest", ":/client/icons/multiaccess.png"},
};

// Builds a TSystemTime from Qt's clock so DateTimeText formats it. Qt numbers the weekdays 1
// (Monday) to 7 (Sunday); % 7 turns Sunday into 0 and leaves Monday to Saturday as 1 to 6.
std::string DateTimeNowText()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    TSystemTime st{static_cast<uint16_t>(d.year()),          static_cast<uint16_t>(d.month()),
                   static_cast<uint16_t>(d.dayOfWeek() % 7), static_cast<uint16_t>(d.day()),
                   static_cast<uint16_t>(t.hour()),          static_cast<uint16_t>(t.minute()),
                   static_cast<uint16_t>(t.second()),        static_cast<uint16_t>(t.msec())};
    return DateTimeText(st);
}

// Example: CL_SILVER 0xC0C0C0 gives RGB 192,192,192, and 0x0000FF gives pure red.
QColor ToQColor(uint32_t colour)
{
    // Colours are written as 0xBBGGRR.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The edit control an edit action works on: the focused text control, else the status view.
template <class Fn>
void OnEditTarget(QTextEdit* fallback, Fn fn)
{
    // The lambda takes auto&, so the same call works on a QLineEdit and on a QTextEdit; any other
    // focus, or none, falls back to the status view.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        fn(*line);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        fn(*text);
    else
        fn(*fallback);
}

}  // namespace

QIcon ClientIcon()
{
    InitClientResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/client/icons/zelclient16.png"));
    icon.addFile(QStringLiteral(":/client/icons/zelclient32.png"));
    return icon;
}

std::string TFormClient::NowText()
{
    return DateTimeNowText();
}

// The ui object is made before the body runs, so setupUi can fill it; FormCreate comes last
// because LoadSettings and UpdateConnectActions need the widgets and actions to exist.
TFormClient::TFormClient(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TFormClient>())
{
    InitClientResources();
    ui->setupUi(this);
    setWindowIcon(ClientIcon());

    QFont fixed(QStringLiteral("Courier New"), 9);
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    ui->memoStatus->setFont(fixed);

    SD = new QFileDialog(this, QString(), QString(), QStringLiteral("Textfile (*.txt)"));
    SD->setObjectName(QStringLiteral("SD"));
    SD->setAcceptMode(QFileDialog::AcceptSave);
    SD->setFileMode(QFileDialog::AnyFile);
    SD->setOption(QFileDialog::DontUseNativeDialog);
    WatchDog = new QTimer(this);
    WatchDog->setObjectName(QStringLiteral("WatchDog"));
    // 100 ms is the longest a NopPause wait blocks in processEvents; each tick posts a WM_NULL
    // that wakes it.
    WatchDog->setInterval(100);
    connect(WatchDog, &QTimer::timeout, this, &TFormClient::WatchDogTimer);
    DoubleImageList1 = new TDoubleImageList(this);
    DoubleImageList1->setObjectName(QStringLiteral("DoubleImageList1"));
    LoadImages();

    connect(ui->acKoraConnect, &QAction::triggered, this, &TFormClient::acKoraConnectExecute);
    connect(ui->acKoraConnectTo, &QAction::triggered, this, &TFormClient::acKoraConnectToExecute);
    connect(ui->acKoraDisconnect, &QAction::triggered, this, &TFormClient::acKoraDisconnectExecute);
    connect(ui->acFilePrintMemo, &QAction::triggered, this, &TFormClient::acFilePrintMemoExecute);
    connect(ui->acEdSaveToFile, &QAction::triggered, this, &TFormClient::acEdSaveToFileExecute);
    connect(ui->acEditCopy, &QAction::triggered, this, &TFormClient::acEditCopyExecute);
    connect(ui->acEditSelectAll, &QAction::triggered, this, &TFormClient::acEditSelectAllExecute);
    connect(ui->acEditDelete, &QAction::triggered, this, &TFormClient::acEditDeleteExecute);
    connect(ui->acFileExit, &QAction::triggered, this, &QWidget::close);
    connect(ui->acTestcase, &QAction::triggered, this, &TFormClient::acTestcaseExecute);
    connect(ui->acTestcaseSTOP, &QAction::triggered, this, &TFormClient::acTestcaseSTOPExecute);
    connect(ui->acZelMultiAccessTest, &QAction::triggered, this, &TFormClient::acZelMultiAccessTestExecute);
    // Delete is the one action with an update rule of its own: it needs a selection.
    connect(ui->memoStatus, &QTextEdit::copyAvailable, ui->acEditDelete, &QAction::setEnabled);

    FormCreate();
}

// The client's sink is cleared before the client is released, so the client object holds no
// pointer into this window. The sink is detached before the wait, so the multi-access threads that
// still report find no window behind it. The load thread goes last.
TFormClient::~TFormClient()
{
    if (FClient) {
        FClient->SetEventSink(nullptr);
        FClient.Reset();
    }
    FSink->Detach();
    // Threads of a multi-access test still hold client objects of the library; they end by
    // themselves within their two connect attempts.
    WaitMultiAccessThreads(60000);
    FTrashTask.reset();
}

// A glyph is added even when no action of that name is found, so the indices stay in step with
// ACTION_IMAGES.
void TFormClient::LoadImages()
{
    for (const TActionImage& entry : ACTION_IMAGES) {
        const int index = DoubleImageList1->Add(QPixmap(QString::fromLatin1(entry.File)));
        if (auto* action = findChild<QAction*>(QString::fromLatin1(entry.Action)))
            action->setIcon(DoubleImageList1->Icon(index));
    }
}

// When NewClientItf yields no object, FClient stays empty; every path that uses it checks this
// first or is reached only after such a check.
void TFormClient::FormCreate()
{
    FTestRunning = false;
    setWindowTitle(QString::fromStdString(FormatEx("ZEL Client V%s", GetExeVersion())));
    FSink = ComPtr<THostEventSink>(new THostEventSink(this));
    NewClientItf(FClient.Put());
    if (FClient)
        FClient->SetEventSink(FSink.Get());
    FTrashTask = std::make_unique<TTrashTask>();
    SD->setDirectory(QString::fromStdString(GetExePath()));
    FDebugLevel = 0;

    TOsVersion os;
    GetOsVersionInfo(os);
    // On older systems the group box turns flat and the bottom panel's frame plain.
    const bool look3D = os.Kind >= KORA_OS_WINXP;
    ui->gbMain->setFlat(!look3D);
    ui->panelBottom->setFrameShadow(look3D ? QFrame::Sunken : QFrame::Plain);

    LoadSettings();
    UpdateConnectActions();
}

void TFormClient::LoadSettings()
{
    // Example of the conditions: with fluctuating binding on, the binding port setting is not read
    // at all. An ARPC port that reads back as 0 makes the client get the min and max port settings
    // instead.
    TSettingsReader read(ProgramSettings());
    // Each value goes into the client object at once, so that the conditions below see
    // the values already applied.
    if (FClient) {
        FClient->SetBindingAddress(Utf8ToUtf16(read.Text(CLI_BINDING_ADDRESS)).c_str());
        FClient->SetBindFluctuating(read.Boolean(CLI_BIND_FLUCTUATING));
        if (!FClient->GetBindFluctuating())
            FClient->SetBindingPort(read.Integer(CLI_BINDING_PORT));
        FClient->SetArpcPort(read.Integer(CLI_BIND_ARPC_PORT));
        if (FClient->GetArpcPort() == 0) {
            FClient->SetArpcMinPort(read.Integer(CLI_BIND_ARPC_MIN_PORT));
            FClient->SetArpcMaxPort(read.Integer(CLI_BIND_ARPC_MAX_PORT));
        }
        FClient->SetArpdPort(read.Integer(CLI_BIND_ARPD_PORT));
        FClient->SetArpMask(read.Mask(CLI_ARP_MASK));
    }
    // These values are read even when there is no client object; the connect-to dialog and
    // WMClientLog use them.
    FDirectedHost = read.Text(CLI_DIRECTED_HOST);
    FDirectedPort = static_cast<uint16_t>(read.Integer(CLI_DIRECTED_PORT));
    FDebugLevel = read.Integer(CLI_DEBUG_LEVEL);
    FSettingFaults = read.Faults();
}

void TFormClient::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // showEvent runs again after a hide or restore; FShown makes the start report appear only
    // once.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TFormClient::FormShow()
{
    AppendStatus(FormatEx("%s V%s\\n", ExeBaseName(), GetExeVersion()));
    const QString day = QLocale::system().dayName(QDate::currentDate().dayOfWeek(), QLocale::LongFormat);
    AppendStatus(FormatEx("Date . . . . . . .: %s %s\\n", day.toStdString(), DateTimeNowText()));
    if (FClient) {
        AppendStatus(FormatEx("Local KORP . . . .: V%s\\n", VersionToStr(FClient->GetProtocolVersion())));
        TBStr host, ip, adapter;
        FClient->GetLocalHostName(host.Put());
        FClient->GetLocalIP(ip.Put());
        AppendStatus(FormatEx("Me . . . . . . . .: %s <%s>\\n", host.Str(), ip.Str()));
        FClient->GetBindingAddress(adapter.Put());
        AppendStatus(FormatEx("Adapter  . . . . .: %s\\n", adapter.Str()));
    } else {
        AppendStatus("The library " KORA_LIBRARY_NAME " or its client object is missing: no network functions.\r\n");
    }
    AppendStatus(FormatEx("Is Admin . . . . .: %b\\n", IsAdmin()));
    if (FClient) {
        const uint32_t mask = static_cast<uint32_t>(FClient->GetArpMask());
        // Prints the mask low byte first. Example: 0x0100A8C0 is shown as 0xc0a80001.
        AppendStatus(FormatEx("ArpMask  . . . . .: 0x%.2x%.2x%.2x%.2x\\n", mask & 0xFF, (mask >> 8) & 0xFF,
                              (mask >> 16) & 0xFF, mask >> 24));
        const int32_t port = FClient->GetArpcPort();
        const int32_t minPort = FClient->GetArpcMinPort();
        const int32_t maxPort = FClient->GetArpcMaxPort();
        // A fixed port wins. Otherwise a range is shown only when both bounds are non-zero, and
        // anything else counts as fluctuating.
        if (port != 0)
            AppendStatus(FormatEx("ArpcPort . . . . .: %d\\n", port));
        else if (minPort != 0 && maxPort != 0)
            AppendStatus(FormatEx("ArpcPortRange  . .: from %d to %d\\n", minPort, maxPort));
        else
            AppendStatus("ArpcPort . . . . .: fluctuating\r\n");
        TBStr broadcast;
        FClient->GetArpcBroadcastAddress(broadcast.Put());
        AppendStatus("ArpcBroadcast adress:  " + broadcast.Str() + "\r\n");
    }
    std::vector<std::string> interfaces;
    ListNetInterfaces(interfaces, 3);
    AppendStatus(FormatEx("Interface count  . .:%d:\\n", static_cast<int>(interfaces.size())));
    for (const std::string& line : interfaces)
        AppendStatus(FormatEx("%s\\n", line));
    // A settings file that did not load (kept aside): in the report and in the log book.
    if (!SettingsFileNotice().empty()) {
        LogWriteLine(SettingsFileNotice());
        AppendStatus(SettingsFileNotice() + "\r\n");
    }
    for (const std::string& fault : FSettingFaults)
        AppendStatus(fault + "\r\n");
    AppendStatus("ZEL Client ready.\r\n");
}

void TFormClient::customEvent(QEvent* event)
{
    // One event can stand for many lines. ShowLogLines hands each line that is waiting to
    // WMClientLog on the window's thread.
    if (event->type() == WM_VANTLOG)
        FSink->ShowLogLines([this](int32_t kind, const std::string& text) { WMClientLog(kind, text); });
    else
        QMainWindow::customEvent(event);
}

void TFormClient::WMClientLog(int32_t kind, std::string text)
{
    // A leading dot is dropped. Kind 0 or below is shown plainly in black. Kinds 1 to FDebugLevel
    // are shown silver, prefixed with the kind and with control characters escaped. Higher kinds
    // are dropped. Example: at FDebugLevel 2, kind 2 "x" shows as "2:x" and kind 3 is not shown.
    if (!text.empty() && text[0] == '.')
        text.erase(0, 1);
    if (kind < 1)
        AppendStatus(text + "\r\n", CL_BLACK);
    else if (kind <= FDebugLevel)
        AppendStatus(std::to_string(kind) + ":" + EscapeCtrlChars(text) + "\r\n", CL_SILVER);
}

void TFormClient::AppendStatus(const std::string& text, uint32_t colour)
{
    QString insertion = QString::fromStdString(text);
    // CR LF must be replaced before lone CRs, or each CR LF would become two line breaks.
    insertion.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    insertion.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The cursor works on the document, not on the view, so text always goes to the end whatever
    // the user has selected. The view's cursor is then moved there so the newest line stays
    // visible.
    QTextCursor cursor(ui->memoStatus->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(ToQColor(colour));
    cursor.insertText(insertion, format);
    ui->memoStatus->setTextCursor(cursor);
    ui->memoStatus->ensureCursorVisible();
}

// Requires FClient, which the callers check. When already connected it returns 0 without touching
// the client. The combo boxes' app version and ID are set anew before every connect.
int32_t TFormClient::ConnectWithSettings()
{
    if (FClient->IsConnected())
        return 0;
    FClient->SetAppVersion(ui->cbAppVer->currentText().toStdU16String().c_str());
    FClient->SetAppID(ui->cbAppID->currentText().toStdU16String().c_str());
    return FClient->Connect();
}

int32_t TFormClient::ConnectToWithSettings(const std::string& host, uint16_t port)
{
    if (FClient->IsConnected())
        return 0;
    FClient->SetAppVersion(ui->cbAppVer->currentText().toStdU16String().c_str());
    FClient->SetAppID(ui->cbAppID->currentText().toStdU16String().c_str());
    return FClient->ConnectTo(Utf8ToUtf16(host).c_str(), port);
}

void TFormClient::ShowConnectError(int32_t code)
{
    // A code missing from the name table is shown in hex. Example: 5 prints as hRes=0x00000005.
    const char* name = KoraLookupName(KORA_RESULT_NAMES, code);
    const std::string text = name ? std::string(name) : FormatEx("hRes=0x%.8x", code);
    AppendStatus(FormatEx("Connection error: %s\\n", text));
}

void TFormClient::ShowRemoteVersion()
{
    int64_t version = 0;
    // Zero means the version was read; any other result shows it as unknown.
    if (FClient->GetRemoteProtocolVersion(&version) == 0)
        AppendStatus(FormatEx("Remote KORP V%s\\n", VersionToStr(version)));
    else
        AppendStatus("Remote KORP <unknown>\r\n");
}

void TFormClient::ShowServerAddress()
{
    TBStr host;
    FClient->GetServerHost(host.Put());
    const std::string address = FormatEx("%s:%d", host.Str(), FClient->GetServerPort());
    ui->edSvrAdress->setText(QString::fromStdString(address));
    AppendStatus("Svr IP :" + address + "\r\n");
}

// host and port change only when the dialog is accepted. The connect-to action passes
// FDirectedHost and FDirectedPort, so the last accepted address becomes the next default.
bool TFormClient::AskServerAddress(std::string& host, uint16_t& port)
{
    TFormEnterAdress dialog(this);
    dialog.SetHost(host);
    dialog.SetPort(port);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    host = dialog.Host();
    port = dialog.Port();
    return true;
}

void TFormClient::UpdateConnectActions()
{
    // Both connect actions need a client object and no connection; disconnect needs a connection.
    const bool connected = FClient && FClient->IsConnected();
    ui->acKoraConnect->setEnabled(FClient && !connected);
    ui->acKoraConnectTo->setEnabled(FClient && !connected);
    ui->acKoraDisconnect->setEnabled(connected);
}

bool TFormClient::UseTrashtask() const
{
    return ui->acUseTrashtask->isChecked();
}

// Success is judged by IsConnected, not by code, so the 0 that ConnectWithSettings returns for an
// existing connection still reports as connected. From the first success on, the connect action
// stays checkable and checked.
void TFormClient::ConnectDone(int32_t code)
{
    if (FClient->IsConnected()) {
        AppendStatus("Client connected.\r\n");
        ShowRemoteVersion();
        ShowServerAddress();
        FConnectMarked = true;
        ui->acKoraConnect->setCheckable(true);
        ui->acKoraConnect->setChecked(true);
    } else {
        AppendStatus("Client failed connecting!\r\n");
        ShowConnectError(code);
    }
}

namespace {

// Ends a connect action: clears the busy flag and stops the CPU load, on every way out.
class TConnectScope {
public:
    // Sets FBusy on entry. The destructor clears it and stops the load on every return, even when
    // the load was never started because the client was missing or already connected.
    TConnectScope(bool& busy, TTrashTask& load, bool useLoad) : FBusy(busy), FLoad(load), FUseLoad(useLoad)
    {
        FBusy = true;
    }
    ~TConnectScope()
    {
        FBusy = false;
        if (FUseLoad)
            FLoad.StopLoad();
    }
    TConnectScope(const TConnectScope&) = delete;
    TConnectScope& operator=(const TConnectScope&) = delete;

private:
    bool& FBusy;
    TTrashTask& FLoad;
    bool FUseLoad;
};

}  // namespace

void TFormClient::acKoraConnectExecute()
{
    // A checked action unchecks itself when triggered; the mark of a connect stays.
    ui->acKoraConnect->setChecked(FConnectMarked);
    // FBusy also holds while the loop test runs, so a connect is refused during the test as well
    // as during another connect.
    if (FBusy)
        return;
    TConnectScope scope(FBusy, *FTrashTask, UseTrashtask());
    if (FClient && !FClient->IsConnected()) {
        if (UseTrashtask())
            FTrashTask->StartLoad();
        AppendStatus("Connecting to server...\r\n");
        ConnectDone(ConnectWithSettings());
    }
    UpdateConnectActions();
}

void TFormClient::acKoraConnectToExecute()
{
    if (FBusy)
        return;
    TConnectScope scope(FBusy, *FTrashTask, UseTrashtask());
    // The dialog is asked only with a client that is not connected; cancelling it skips the
    // connect.
    if (FClient && !FClient->IsConnected() && AskServerAddress(FDirectedHost, FDirectedPort)) {
        if (UseTrashtask())
            FTrashTask->StartLoad();
        AppendStatus(FormatEx("Connecting to server >%s:%d<\\n", FDirectedHost, FDirectedPort));
        ConnectDone(ConnectToWithSettings(FDirectedHost, FDirectedPort));
    }
    UpdateConnectActions();
}

void TFormClient::acKoraDisconnectExecute()
{
    if (FClient && FClient->IsConnected()) {
        FClient->Disconnect();
        AppendStatus("Client disconnected.\r\n");
    } else {
        AppendStatus("Client is not connected!\r\n");
    }
    UpdateConnectActions();
}

void TFormClient::acFilePrintMemoExecute()
{
    // FPrinter is a member, so the printer and page chosen here are kept for the next print.
    QPrintDialog PD(&FPrinter, this);
    PD.setObjectName(QStringLiteral("PD"));
    if (PD.exec() == QDialog::Accepted)
        PrintMemo(FPrinter);
}

void TFormClient::PrintMemo(QPrinter& printer)
{
    printer.setDocName(QStringLiteral("ZEL Client"));
    ui->memoStatus->print(&printer);
}

void TFormClient::acEdSaveToFileExecute()
{
    // The file name suggested is the program's base name with .txt, in the directory FormCreate
    // set.
    SD->selectFile(QString::fromStdString(ExeBaseName() + ".txt"));
    if (SD->exec() != QDialog::Accepted || SD->selectedFiles().isEmpty())
        return;
    const std::string fileName = SD->selectedFiles().first().toStdString();
    int error = 0;
    // SaveMemo fills error only on failure; SysErrorText turns it into the reason shown and
    // logged.
    if (SaveMemo(fileName, &error))
        return;
    // The user must not believe the memo saved: the failure is shown and logged.
    const std::string text = "Could not save memo to " + fileName + "!";
    const std::string reason = SysErrorText(static_cast<uint32_t>(error));
    LogWriteLine(text + " " + reason);
    ShowMessageBox(this, TBoxKind::Error, windowTitle(), QtText(text + "\n" + reason));
}

bool TFormClient::SaveMemo(const std::string& fileName, int* error)
{
    // Example: the text "a\nb\n" splits into "a", "b" and "", the empty last entry is dropped, and
    // "a\r\nb\r\n" is written. An empty view writes an empty file.
    QStringList lines = ui->memoStatus->toPlainText().split(QLatin1Char('\n'));
    // A text that ends with a line end has no further line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    std::string content;
    for (const QString& line : lines)
        content += line.toStdString() + "\r\n";
    // Any result of ReplaceFileContent other than Ok counts as failure.
    return ReplaceFileContent(fileName, content, error) == TReplaceResult::Ok;
}

void TFormClient::acEditCopyExecute()
{
    OnEditTarget(ui->memoStatus, [](auto& edit) { edit.copy(); });
}

void TFormClient::acEditSelectAllExecute()
{
    OnEditTarget(ui->memoStatus, [](auto& edit) { edit.selectAll(); });
}

void TFormClient::acEditDeleteExecute()
{
    // Whatever its state before, the view ends read-only, so the user still cannot type into it.
    ui->memoStatus->setReadOnly(false);
    QTextCursor cursor = ui->memoStatus->textCursor();
    cursor.removeSelectedText();
    ui->memoStatus->setTextCursor(cursor);
    ui->memoStatus->setReadOnly(true);
}

void TFormClient::acZelMultiAccessTestExecute()
{
    if (!FClient)
        return;
    // 50 lies inside the 2 to 200 that testcase_MultiAccess takes. It returns once the threads are
    // started, so "ready" below means started; their results come in later as log lines through
    // FSink.
    const int tasks = 50;
    AppendStatus(FormatEx("-- Multi Access Test with %d tasks --\r\n", tasks));
    testcase_MultiAccess(FSink.Get(), tasks, ui->cbAppVer->currentText().toStdString(),
                         ui->cbAppID->currentText().toStdString());
    AppendStatus("Multi Access Test ready.\r\n");
}

void TFormClient::closeEvent(QCloseEvent* event)
{
    // FClosed makes every close after the first accept at once, without stopping or disconnecting
    // again.
    if (FClosed) {
        event->accept();
        return;
    }
    // A close during a connect or the loop test is refused, unless EndSession has been called.
    if (FBusy && !FSessionEnding) {
        event->ignore();
        return;
    }
    FClosed = true;
    FTrashTask->StopLoad();
    // Closing goes on whatever the connection does.
    GuardedVoid(TLogBookReport{"TFormClient.", "closeEvent"}, [&] {
        if (FClient) {
            // The worker is suspended before the disconnect.
            FClient->SuspendWorker();
            if (FClient->IsConnected())
                FClient->Disconnect();
        }
    });
    event->accept();
}

void TFormClient::EndSession()
{
    // Every event loop ends, those of the boxes and dialogs that are open with them, and a
    // running loop test stops. Once the program's main has its turn again it closes the
    // window, which then does not ask.
    FSessionEnding = true;
    FTestRunning = false;
    QCoreApplication::exit(0);
}

}  // namespace zel
