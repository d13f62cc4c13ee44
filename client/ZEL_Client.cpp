// The diagnostic client program ZEL_Client: starts its units, each after those it uses, runs
// the main window, and ends them in reverse.
#include "client/CLI_Init.h"
#include "client/CL_FormMain.h"
#include "hostkit/HostProgram.h"
#include "hostkit/KORA_Interface.h"

int main(int argc, char** argv)
{
    zel::THostProgram program(argc, argv);
    // The library binding starts with nothing bound; the main window's client object loads KORA.
    zel::CLI_InitStart();
    // The title of the program's boxes and the icon of its windows.
    program.App().setApplicationName("ZEL_Client");
    program.App().setWindowIcon(zel::ClientIcon());
    int rc = 0;
    {
        zel::TFormClient form;
        rc = program.Run(form);
    }
    zel::CLI_InitEnd();
    zel::KoraInterfaceEnd();
    return rc;
}
