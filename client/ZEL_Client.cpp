// The diagnostic client program ZEL_Client: starts its units in the system's order, runs,
// and ends them in reverse.
#include "CLI_Init.h"
#include "KORA_Interface.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Log book and exception reporter start here, first.
    // The library binding starts with nothing bound; the first object asked for loads KORA.
    zel::CLI_InitStart();
    // The main window comes here.

    zel::CLI_InitEnd();
    zel::KoraInterfaceEnd();
    // Exception reporter and log book end here, last.
    return 0;
}
