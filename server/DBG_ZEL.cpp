/*
 * Writes one log line when the debug unit starts; its end does nothing.
 */
#include "server/DBG_ZEL.h"

#include "foundation/LogBook.h"

namespace zel {

void DbgZelStart()
{
    LogWriteLine(std::string_view("Initialization dbg"));
}

void DbgZelEnd() {}

}  // namespace zel
