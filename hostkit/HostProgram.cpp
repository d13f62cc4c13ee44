#include "hostkit/HostProgram.h"

#include "foundation/LogBook.h"
#include "foundation/crc32.h"
#include "hostkit/uExceptDialog.h"
#include "platform/Process.h"

namespace zel {

THostProgram::TEarlyUnits::TEarlyUnits(int argc, char** argv)
{
    // A request to end that comes while the program starts waits for its window.
    CatchSessionEnd();
    RaiseDescriptorLimit();
    LogBookStart(argc, argv);
}

THostProgram::THostProgram(int& argc, char** argv) : FEarly(argc, argv), FApp(argc, argv)
{
    ExceptReporterStart();
    Crc32SelfTest();
}

THostProgram::~THostProgram()
{
    ExceptReporterEnd();
    LogBookEnd();
}

}  // namespace zel
