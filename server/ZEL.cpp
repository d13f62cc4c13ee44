// The server program ZEL: starts its units, each after those it uses (log book, exception
// reporter, debug unit, library binding, settings bootstrap), runs the main window until it
// closes, and ends the units in reverse.
#include "hostkit/HostDialogs.h"
#include "hostkit/HostProgram.h"
#include "hostkit/KORA_Interface.h"
#include "server/DBG_ZEL.h"
#include "server/SRV_Init.h"
#include "server/SVR_FormMain.h"
#include "server/SVR_Resources.h"

int main(int argc, char** argv)
{
    zel::THostProgram program(argc, argv);
    zel::DbgZelStart();
    // The library binding starts with nothing bound: the main window's creation loads KORA.
    zel::SRV_InitStart();

    QApplication& app = program.App();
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
        rc = program.Run(window);
    }

    zel::SRV_InitEnd();
    zel::KoraInterfaceEnd();
    zel::DbgZelEnd();
    return rc;
}
