#include "server/SVR_Settings.h"

#include "hostkit/HostSettings.h"

#include "foundation/BIXString.h"

#include <algorithm>

namespace zel {

TServerSettings ReadServerSettings(TReginiObj& store)
{
    TSettingsReader read(store);
    TServerSettings settings;
    settings.BindAddress = read.Text(SecConnection, "BindAddress", "");
    settings.BindPort = read.Integer(SecConnection, "BindPort", DefaultBindPort);
    settings.BindArpdPort = read.Integer(SecConnection, "BindArpdPort", DefaultArpdPort);
    settings.LifepingCycle = read.Integer(SecConnection, "LifepingCycle", DefaultLifepingCycle);
    settings.ArpMask = HexStrToIntDef(read.Text(SecConnection, "ArpMask", DefaultArpMaskText), DefaultArpMask, false);
    settings.AdvancedFeature = read.Boolean(SecServer, "AdvancedFeature", false);
    settings.DebugLevel = read.Integer(SecServer, "DebugLevel", 0);
    settings.LogLineLimit = std::max(MinLogLineLimit, read.Integer(SecServer, "LogLineLimit", DefaultLogLineLimit));
    settings.Faults = read.Faults();
    return settings;
}

}  // namespace zel
