// Start and end of the units that the library carries, in the system's unit order.
#include "KoraLibrary.h"

#include "BIXPorts.h"
#include "LogBook.h"
#include "crc32.h"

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
