// Start and end of the units that the library carries, in the system's unit order.
#include "KoraLibrary.h"

namespace zel {

void KoraUnitsStart()
{
}

void KoraUnitsEnd()
{
}

}  // namespace zel
