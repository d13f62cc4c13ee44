// The diagnostic client program ZEL_Client: starts its units in the system's order, runs,
// and ends them in reverse.
#include "LogBook.h"
#include "ZelApplication.h"
#include "uExceptDialog.h"

int main(int argc, char** argv)
{
    zel::LogBookStart(argc, argv);
    zel::TZelApplication app(argc, argv);
    zel::ExceptReporterStart();
    const int rc = 0;
    zel::ExceptReporterEnd();
    zel::LogBookEnd();
    return rc;
}
