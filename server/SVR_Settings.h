// The server program's settings (sections CONNECTION and SERVER of the settings file), as
// the main window reads them at start and the configuration dialog writes them.
#pragma once

#include "include/KORA_TLB.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class TReginiObj;

constexpr const char* SEC_CONNECTION = "CONNECTION";
constexpr const char* SEC_SERVER = "SERVER";

constexpr const char* DEFAULT_ARP_MASK_TEXT = "FFFFFF00";
// The mask FF FF FF 00 in address order (its bytes in memory order).
constexpr int32_t DEFAULT_LOG_LINE_LIMIT = 2000;
constexpr int32_t MIN_LOG_LINE_LIMIT = 200;

struct TServerSettings {
    std::string BindAddress;
    int32_t BindPort = KORA_COMMAND_PORT;
    int32_t BindArpdPort = KORA_ARP_SERVER_PORT;
    int32_t LifepingCycle = KORA_DEFAULT_LIFEPING_CYCLE;
    int32_t ArpMask = KORA_DEFAULT_ARP_MASK;
    bool AdvancedFeature = false;
    int32_t DebugLevel = 0;
    int32_t LogLineLimit = DEFAULT_LOG_LINE_LIMIT;
    // A line for each entry that did not read as its kind (and kept its default).
    std::vector<std::string> Faults;
};

// Reads the settings; missing keys and values that do not read keep their defaults, nothing
// is written.
TServerSettings ReadServerSettings(TReginiObj& store);

}  // namespace zel
