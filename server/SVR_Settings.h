// The server program's settings (sections CONNECTION and SERVER of the settings file), as
// the main window reads them at start and the configuration dialog writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class TReginiObj;

constexpr const char* SecConnection = "CONNECTION";
constexpr const char* SecServer = "SERVER";

constexpr int32_t DefaultBindPort = 32095;
constexpr int32_t DefaultArpdPort = 32097;
constexpr int32_t DefaultLifepingCycle = 300000;
constexpr const char* DefaultArpMaskText = "FFFFFF00";
// The mask FF FF FF 00 in address order (its bytes in memory order).
constexpr int32_t DefaultArpMask = 0x00FFFFFF;
constexpr int32_t DefaultLogLineLimit = 2000;
constexpr int32_t MinLogLineLimit = 200;

struct TServerSettings {
    std::string BindAddress;
    int32_t BindPort = DefaultBindPort;
    int32_t BindArpdPort = DefaultArpdPort;
    int32_t LifepingCycle = DefaultLifepingCycle;
    int32_t ArpMask = DefaultArpMask;
    bool AdvancedFeature = false;
    int32_t DebugLevel = 0;
    int32_t LogLineLimit = DefaultLogLineLimit;
    // A line for each entry that did not read as its kind (and kept its default).
    std::vector<std::string> Faults;
};

// Reads the settings; missing keys and values that do not read keep their defaults, nothing
// is written.
TServerSettings ReadServerSettings(TReginiObj& store);

}  // namespace zel
