// The diagnostic client's settings (sections CONNECTION and CLIENT of its settings file):
// the entries the main window reads at start, each with what it sets. The program writes
// none of them.
#pragma once

#include "hostkit/HostSettings.h"

#include "include/KORA_TLB.h"

namespace zel {

constexpr const char* SEC_CLIENT = "CLIENT";

// SetBindingAddress, SetBindFluctuating; SetBindingPort, read only when not fluctuating.
inline constexpr TSetting CLI_BINDING_ADDRESS{SEC_CONNECTION, "BindingAddress", TSettingKind::Text};
inline constexpr TSetting CLI_BIND_FLUCTUATING{SEC_CONNECTION, "BindFluctuating", TSettingKind::Boolean, true};
inline constexpr TSetting CLI_BINDING_PORT{SEC_CONNECTION, "BindingPort", TSettingKind::Integer, 32094};

// SetArpcPort; SetArpcMinPort and SetArpcMaxPort, read only when that port is 0.
inline constexpr TSetting CLI_BIND_ARPC_PORT{SEC_CONNECTION, "BindArpcPort", TSettingKind::Integer,
                                             KORA_ARP_CLIENT_PORT};
inline constexpr TSetting CLI_BIND_ARPC_MIN_PORT{SEC_CONNECTION, "BindArpcMinPort", TSettingKind::Integer,
                                                 KORA_ARP_CLIENT_PORT};
inline constexpr TSetting CLI_BIND_ARPC_MAX_PORT{SEC_CONNECTION, "BindArpcMaxPort", TSettingKind::Integer,
                                                 KORA_ARP_CLIENT_PORT};

// SetArpdPort and SetArpMask, as the server reads them.
inline constexpr const TSetting& CLI_BIND_ARPD_PORT = SET_BIND_ARPD_PORT;
inline constexpr const TSetting& CLI_ARP_MASK = SET_ARP_MASK;

// The host and port of "Connect to...", and the highest message kind shown.
inline constexpr TSetting CLI_DIRECTED_HOST{SEC_CONNECTION, "ZELServerDirectedHost", TSettingKind::Text};
inline constexpr TSetting CLI_DIRECTED_PORT{SEC_CONNECTION, "ZELServerDirectedPort", TSettingKind::Integer,
                                            KORA_COMMAND_PORT};
inline constexpr TSetting CLI_DEBUG_LEVEL{SEC_CLIENT, "DebugLevel", TSettingKind::Integer, 0};

}  // namespace zel
