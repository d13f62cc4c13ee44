// The server program ZEL: starts its units in the system's order (log book, exception
// reporter, debug unit, library binding, settings bootstrap), runs the main window until it
// closes, and ends the units in reverse.
#include "foundation/KORA_Interface.h"
#include "foundation/LogBook.h"
#include "foundation/ZelApplication.h"
#include "foundation/crc32.h"
#include "foundation/uExceptDialog.h"
#include "hostkit/HostDialogs.h"
#include "platform/Process.h"
#include "platform/SessionEnd.h"
#include "server/DBG_ZEL.h"
#include "server/SRV_Init.h"
#include "server/SVR_FormMain.h"
#include "server/SVR_Resources.h"

int main(int argc, char** argv)
{
    // A request to end that comes while the program starts waits for its window.
    zel::CatchSessionEnd();
    zel::RaiseDescriptorLimit();
    zel::LogBookStart(argc, argv);
    zel::TZelApplication app(argc, argv);
    zel::ExceptReporterStart();
    zel::Crc32SelfTest();
    zel::DbgZelStart();
    // The library binding starts with nothing bound: the main window's creation loads KORA.
    zel::SRV_InitStart();

    app.setApplicationName("ZEL");
    app.setWindowIcon(zel::ApplicationIcon());
    // The program ends with its main window, not with its last visible window: the window
    // hides itself to the tray.
    app.setQuitOnLastWindowClosed(false);
    zel::InstallAutoAnswerFromEnvironment();

    int rc = 0;
    {
        zel::TFormMainServer window;
        QObject::connect(&window, &zel::TFormMainServer::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        // The session's end (SIGTERM, SIGINT) cannot be refused: whatever is open ends, and
        // the window closes below without asking.
        zel::OnSessionEnd([&window] { window.EndSession(); });
        window.show();
        rc = app.exec();
        zel::OnSessionEnd(nullptr);
        window.close();
    }

    zel::SRV_InitEnd();
    zel::KoraInterfaceEnd();
    zel::DbgZelEnd();
    zel::ExceptReporterEnd();
    zel::LogBookEnd();
    return rc;
}
