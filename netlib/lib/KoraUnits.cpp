// Start and end of the units that the library carries, each after those it uses (the log book last).
#include "netlib/lib/KoraLibrary.h"

#include "foundation/BIXPorts.h"
#include "foundation/LogBook.h"
#include "foundation/crc32.h"

namespace zel {

void KoraUnitsStart()
{
    Crc32SelfTest();
    FillPortLists();
    // The library's own log book: it reads the process's command line.
    LogBookStart();
}

void KoraUnitsEnd()
{
    LogBookEnd();
    FreePortLists();
}

}  // namespace zel
