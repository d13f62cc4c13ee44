// The server program ZEL: starts its units in the system's order, runs, and ends them in
// reverse.
#include "KORA_Interface.h"
#include "LogBook.h"
#include "SRV_Init.h"
#include "ZelApplication.h"
#include "uExceptDialog.h"

int main(int argc, char** argv)
{
    zel::LogBookStart(argc, argv);
    zel::TZelApplication app(argc, argv);
    zel::ExceptReporterStart();
    // The library binding starts with nothing bound; the first object asked for loads KORA.
    zel::SRV_InitStart();
    // The main window comes here.
    const int rc = 0;
    zel::SRV_InitEnd();
    zel::KoraInterfaceEnd();
    zel::ExceptReporterEnd();
    zel::LogBookEnd();
    return rc;
}
