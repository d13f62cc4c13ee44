// The server's settings bootstrap: ZEL.ini beside the program, loaded before the windows
// are made and written back after they are gone (the shared code is SettingsBootstrap).
#pragma once

#include "hostkit/SettingsBootstrap.h"

namespace zel {

inline void SRV_InitStart()
{
    SettingsBootstrapStart();
}

inline void SRV_InitEnd()
{
    SettingsBootstrapEnd();
}

}  // namespace zel
