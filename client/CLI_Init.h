// The diagnostic client's settings bootstrap: ZEL_Client.ini beside the program, loaded
// before the windows are made and written back after they are gone (shared code:
// SettingsBootstrap).
#pragma once

#include "hostkit/SettingsBootstrap.h"

namespace zel {

inline void CLI_InitStart()
{
    SettingsBootstrapStart();
}

inline void CLI_InitEnd()
{
    SettingsBootstrapEnd();
}

}  // namespace zel
