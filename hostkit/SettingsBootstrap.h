// The settings bootstrap of the host programs (the server's SRV_Init, the client's CLI_Init):
// the program's one settings store, loaded from "<program>.ini" beside the executable at
// start and written back, with MISC/Version set to the program's file version, at the end.
#pragma once

#include "foundation/StdRegIniMnpl.h"

#include <memory>
#include <string>

namespace zel {

// The program's settings; exists from SettingsBootstrapStart to SettingsBootstrapEnd.
extern std::unique_ptr<TReginiObj> RegIni;

// A missing or foreign file leaves the store empty, and a file that cannot be written is
// silently not written. A file that exists but does not load (foreign, damaged, unreadable)
// would be lost to the save at the end, so the start moves it aside first: renamed beside
// itself to "<name>.unreadable" ("-2", "-3", ... when that name is taken; a symbolic link is
// renamed itself and its target stays as it is). When it cannot be moved, it is left where
// it is and the end saves nothing over it. file names the settings file; empty for the
// program's own.
void SettingsBootstrapStart(const std::string& file = std::string());
void SettingsBootstrapEnd();

// The line for the program's start report and its log book about a settings file that was
// moved aside (naming both files) or could not be; empty when there was none, and outside a
// run of the bootstrap.
const std::string& SettingsFileNotice();

}  // namespace zel
