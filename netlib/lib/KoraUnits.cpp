// Start and end of the units that the library carries, in the system's unit order.
#include "KoraLibrary.h"

#include "BIXPorts.h"
#include "crc32.h"

namespace zel {

void KoraUnitsStart()
{
    Crc32SelfTest();
    FillPortLists();
}

void KoraUnitsEnd()
{
    FreePortLists();
}

}  // namespace zel
