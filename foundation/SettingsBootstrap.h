// The settings bootstrap of the host programs (the server's SRV_Init, the client's CLI_Init):
// the program's one settings store, loaded from "<program>.ini" beside the executable at
// start and written back, with MISC/Version set to the program's file version, at the end.
#pragma once

#include "foundation/StdRegIniMnpl.h"

#include <memory>

namespace zel {

// The program's settings; exists from SettingsBootstrapStart to SettingsBootstrapEnd.
extern std::unique_ptr<TReginiObj> RegIni;

// Neither step reports anything: a missing or foreign file leaves the store empty, and a
// file that cannot be written is silently not written.
void SettingsBootstrapStart();
void SettingsBootstrapEnd();

}  // namespace zel
