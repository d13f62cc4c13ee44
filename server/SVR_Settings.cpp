#include "server/SVR_Settings.h"

#include "hostkit/HostSettings.h"

#include "foundation/BIXString.h"

#include <algorithm>

namespace zel {

TServerSettings ReadServerSettings(TReginiObj& store)
{
    TSettingsReader read(store);
    TServerSettings settings;
    settings.BindAddress = read.Text(SEC_CONNECTION, "BindAddress", "");
    settings.BindPort = read.Integer(SEC_CONNECTION, "BindPort", KORA_COMMAND_PORT);
    settings.BindArpdPort = read.Integer(SEC_CONNECTION, "BindArpdPort", KORA_ARP_SERVER_PORT);
    settings.LifepingCycle = read.Integer(SEC_CONNECTION, "LifepingCycle", KORA_DEFAULT_LIFEPING_CYCLE);
    settings.ArpMask =
        HexStrToIntDef(read.Text(SEC_CONNECTION, "ArpMask", DEFAULT_ARP_MASK_TEXT), KORA_DEFAULT_ARP_MASK, false);
    settings.AdvancedFeature = read.Boolean(SEC_SERVER, "AdvancedFeature", false);
    settings.DebugLevel = read.Integer(SEC_SERVER, "DebugLevel", 0);
    settings.LogLineLimit =
        std::max(MIN_LOG_LINE_LIMIT, read.Integer(SEC_SERVER, "LogLineLimit", DEFAULT_LOG_LINE_LIMIT));
    settings.Faults = read.Faults();
    return settings;
}

}  // namespace zel
