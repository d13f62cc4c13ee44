// The server program's settings: the table of its entries (sections CONNECTION and SERVER of
// the settings file), which the main window reads at start into TServerSettings and the
// configuration dialog edits.
#pragma once

#include "hostkit/HostSettings.h"

#include "include/KORA_TLB.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zel {

class TReginiObj;

constexpr const char* SEC_SERVER = "SERVER";

constexpr int32_t DEFAULT_LOG_LINE_LIMIT = 2000;
constexpr int32_t MIN_LOG_LINE_LIMIT = 200;

// The values in effect; ReadServerSettings fills every field from SERVER_SETTINGS.
struct TServerSettings {
    std::string BindAddress;
    int32_t BindPort = 0;
    int32_t BindArpdPort = 0;
    int32_t LifepingCycle = 0;
    int32_t ArpMask = 0;
    bool AdvancedFeature = false;
    int32_t DebugLevel = 0;
    int32_t LogLineLimit = 0;
    // A line for each entry that did not read as its kind (and kept its default).
    std::vector<std::string> Faults;
};

// An entry of the server's settings file and the field of TServerSettings it fills.
struct TServerSetting : TSetting {
    std::variant<std::string TServerSettings::*, int32_t TServerSettings::*, bool TServerSettings::*> Field;
};

inline constexpr TServerSetting SVR_BIND_ADDRESS{{SEC_CONNECTION, "BindAddress", TSettingKind::Text},
                                                 &TServerSettings::BindAddress};
inline constexpr TServerSetting SVR_BIND_PORT{{SEC_CONNECTION, "BindPort", TSettingKind::Integer, KORA_COMMAND_PORT},
                                              &TServerSettings::BindPort};
inline constexpr TServerSetting SVR_BIND_ARPD_PORT{SET_BIND_ARPD_PORT, &TServerSettings::BindArpdPort};
// Milliseconds (the configuration dialog shows seconds).
inline constexpr TServerSetting SVR_LIFEPING_CYCLE{
    {SEC_CONNECTION, "LifepingCycle", TSettingKind::Integer, static_cast<int32_t>(KORA_DEFAULT_LIFEPING_CYCLE)},
    &TServerSettings::LifepingCycle};
inline constexpr TServerSetting SVR_ARP_MASK{SET_ARP_MASK, &TServerSettings::ArpMask};
inline constexpr TServerSetting SVR_ADVANCED_FEATURE{{SEC_SERVER, "AdvancedFeature", TSettingKind::Boolean, false},
                                                     &TServerSettings::AdvancedFeature};
inline constexpr TServerSetting SVR_DEBUG_LEVEL{{SEC_SERVER, "DebugLevel", TSettingKind::Integer, 0},
                                                &TServerSettings::DebugLevel};
// Values below MIN_LOG_LINE_LIMIT are raised to it at start.
inline constexpr TServerSetting SVR_LOG_LINE_LIMIT{
    {SEC_SERVER, "LogLineLimit", TSettingKind::Integer, DEFAULT_LOG_LINE_LIMIT}, &TServerSettings::LogLineLimit};

// Every entry, in the order the main window reads them.
inline constexpr const TServerSetting* SERVER_SETTINGS[] = {
    &SVR_BIND_ADDRESS, &SVR_BIND_PORT,        &SVR_BIND_ARPD_PORT, &SVR_LIFEPING_CYCLE,
    &SVR_ARP_MASK,     &SVR_ADVANCED_FEATURE, &SVR_DEBUG_LEVEL,    &SVR_LOG_LINE_LIMIT,
};

// Reads the settings; missing keys and values that do not read keep their defaults, nothing
// is written.
TServerSettings ReadServerSettings(TReginiObj& store);

}  // namespace zel
