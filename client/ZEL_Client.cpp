// The diagnostic client program ZEL_Client: starts its units in the system's order, runs,
// and ends them in reverse.
#include "KORA_Interface.h"
#include "LogBook.h"
#include "CLI_Init.h"
#include "ZelApplication.h"
#include "crc32.h"
#include "uExceptDialog.h"

int main(int argc, char** argv)
{
    zel::LogBookStart(argc, argv);
    zel::TZelApplication app(argc, argv);
    zel::ExceptReporterStart();
    zel::Crc32SelfTest();
    // The library binding starts with nothing bound: the first object asked for loads KORA.
    zel::CLI_InitStart();
    // The main window comes here.
    const int rc = 0;
    zel::CLI_InitEnd();
    zel::KoraInterfaceEnd();
    zel::ExceptReporterEnd();
    zel::LogBookEnd();
    return rc;
}
