// The diagnostic client program ZEL_Client: starts its units in the system's order, runs
// the main window, and ends them in reverse.
#include "client/CLI_Init.h"
#include "client/CL_FormMain.h"
#include "foundation/KORA_Interface.h"
#include "foundation/LogBook.h"
#include "foundation/ZelApplication.h"
#include "foundation/crc32.h"
#include "foundation/uExceptDialog.h"
#include "platform/Process.h"
#include "platform/SessionEnd.h"

int main(int argc, char** argv)
{
    // A request to end that comes while the program starts waits for its window.
    zel::CatchSessionEnd();
    zel::RaiseDescriptorLimit();
    zel::LogBookStart(argc, argv);
    zel::TZelApplication app(argc, argv);
    zel::ExceptReporterStart();
    zel::Crc32SelfTest();
    // The library binding starts with nothing bound; the main window's client object loads KORA.
    zel::CLI_InitStart();
    int rc = 0;
    {
        zel::TFormClient form;
        // The session's end (SIGTERM, SIGINT) cannot be refused: whatever is open or running
        // ends, and the window closes below without asking.
        zel::OnSessionEnd([&form] { form.EndSession(); });
        form.show();
        rc = app.exec();
        zel::OnSessionEnd(nullptr);
        form.close();
    }
    zel::CLI_InitEnd();
    zel::KoraInterfaceEnd();
    zel::ExceptReporterEnd();
    zel::LogBookEnd();
    return rc;
}
