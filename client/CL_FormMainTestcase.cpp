// The connect/disconnect loop test of the main window: drops and re-establishes the command
// channel run after run with random pauses, logs every step and ends with a summary.
#include "client/CL_FormMain.h"

#include "ui_CL_FormMain.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostTexts.h"

#include "foundation/BIXString.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <random>

namespace zel {

namespace {

// The expected duration of a complete test, as the confirmation states it.
constexpr double ExpectedHours = 2.375;

// A command that makes the library log its discovery and channel state.
constexpr int32_t cmdDebugDump = 0x04000022;

}  // namespace

// The confirmation's time comes from ExpectedHours: 2.375 gives 2 hours and 0.375 × 60 = 22.5, cut
// to 22 minutes, so "2:22". Saying no leaves everything as it was. The load thread starts only
// when the trash-task action is checked.
void TFormClient::acTestcaseExecute()
{
    if (FBusy || !FClient)
        return;
    const int hours = static_cast<int>(ExpectedHours);
    const int minutes = static_cast<int>((ExpectedHours - hours) * 60);
    const std::string question =
        FormatEx("Deze test neemt ca. %d:%0.2d uur in beslag!\\n Wilt u door gaan?", hours, minutes);
    if (!AskYesNo(this, windowTitle(), QtText(question)))
        return;
    if (ui->acUseTrashtask->isChecked())
        FTrashTask->StartLoad();

    // FBusy blocks the connect actions and refuses the window's close while the loop runs. The
    // watchdog keeps NopPause's waits returning.
    FBusy = true;
    WatchDog->start();
    FTestRunning = true;
    ui->acTestcase->setEnabled(false);
    ui->acKoraConnect->setEnabled(false);
    ui->acKoraDisconnect->setEnabled(false);
    ui->acTestcaseSTOP->setEnabled(true);

    int run = 1;
    int steps = 0;
    int reconnectFaults = 0;
    // Printed in the summary; no step of the test adds to them.
    const int nominalTime = 0;
    const int errors = 0;
    const int frameErrors = 0;
    try {
        AppendStatus(FormatEx("Testcase started : %s\\n", NowText()));
        const QDateTime startTime = QDateTime::currentDateTime();
        // The result of the first connect is not checked; the first run's ShowRemoteVersion and
        // IsConnected check report the state.
        ConnectWithSettings();
        // With FLoopEnd 5700 the runs are 1 to 5699. The STOP action is seen here and in each
        // pause, but not during a Connect or Disconnect call.
        while (run < FLoopEnd && FTestRunning) {
            ShowRemoteVersion();
            if (!FClient->IsConnected()) {
                AppendStatus("Not connected while details retreive\r\n");
                FClient->Signal(cmdDebugDump);
            }
            NopPause();
            ++steps;
            AppendStatus(FormatEx("%.4d) Channel loss test\\n", steps));
            FClient->Disconnect();
            NopPause();
            ++steps;
            AppendStatus(FormatEx("%.4d) Reconnect channel test\\n", steps));
            // Three outcomes: connected, a zero code without a connection (dumped for diagnosis),
            // or an error code (shown and counted).
            const int32_t code = FClient->Connect();
            if (code == 0 && FClient->IsConnected()) {
                AppendStatus("Successfully reconnected\r\n");
            } else if (code == 0) {
                AppendStatus("Not reconnected!\r\n");
                FClient->Signal(cmdDebugDump);
            } else {
                AppendStatus("Could not reconnect to server!\r\n");
                ShowConnectError(code);
                ++reconnectFaults;
            }
            NopPause();
            AppendStatus(FormatEx("Run %d finished\\n", run));
            ++run;
        }
        if (!FTestRunning)
            AppendStatus("STOPPED BY USER\r\n");
        AppendStatus(RepeatChar('-', 59) + "\r\n");
        // Whole minutes, rounded down: 150 s counts as 2.
        const int minutesTaken = static_cast<int>(startTime.secsTo(QDateTime::currentDateTime()) / 60);
        AppendStatus(FormatEx("%d tests took nominal %f minutes, all together %d minutes\\n", steps,
                              nominalTime / 1000.0 / 60.0, minutesTaken));
        AppendStatus(FormatEx("%d errors occoured, where under %d frame errors\\n", errors, frameErrors));
        AppendStatus(FormatEx("%d total reconnection faults\\n", reconnectFaults));
        AppendStatus("Final disconnect.\r\n");
        FClient->Disconnect();
    } catch (const std::exception& e) {
        AppendStatus(std::string("Testcase exception: ") + e.what() + "\r\n");
    }

    FBusy = false;
    if (ui->acUseTrashtask->isChecked())
        FTrashTask->StopLoad();
    FTestRunning = false;
    WatchDog->stop();
    ui->acTestcase->setEnabled(true);
    ui->acKoraConnect->setEnabled(true);
    ui->acTestcaseSTOP->setEnabled(false);
    ui->acKoraDisconnect->setEnabled(false);

    std::string text = "%s\\nTesting communication protocoll finished...\\n\\n\\n\\n";
    // run reaches FLoopEnd only when the loop ran to its end, so a stopped test or an exception
    // reports NOT ALL SETS PROCESSED.
    text += run == FLoopEnd ? "            SUCCESSFUL\\n\\n" : "  !!    NOT ALL SETS PROCESSED!!\\n\\n";
    ShowMessageBox(this, TBoxKind::Information, windowTitle(), QtText(FormatEx(text, windowTitle().toStdString())));
}

void TFormClient::acTestcaseSTOPExecute()
{
    // Only clears the flag; the loop and NopPause check it and wind down by themselves.
    FTestRunning = false;
}

void TFormClient::NopPause()
{
    // Each thread's engine is seeded once, on its first pause. A pause lasts 0 to 999 ms, or less
    // when the test is stopped.
    thread_local std::minstd_rand engine(std::random_device{}());
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, 999)(engine);
    AppendStatus(FormatEx("NOP %d\\n", n));
    const uint32_t start = GetTickCount();
    while (TicksSince(start) < n && FTestRunning) {
        // The watchdog's events make this wait return at least every 100 ms.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        SleepMs(10);
    }
}

void TFormClient::WatchDogTimer()
{
    // customEvent passes WM_NULL on to QMainWindow. Its only effect is to wake a processEvents
    // call that waits for events.
    QCoreApplication::postEvent(this, new QEvent(WM_NULL));
}

}  // namespace zel
