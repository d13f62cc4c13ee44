// Start and end of the units that the library carries, in the system's unit order.
#include "KoraLibrary.h"

#include "LogBook.h"

namespace zel {

void KoraUnitsStart()
{
    // The library's own log book: it reads the process's command line.
    LogBookStart();
}

void KoraUnitsEnd()
{
    LogBookEnd();
}

}  // namespace zel
