// Reading the programs' settings: the program's one settings store, the description of an
// entry (section, key, kind, default) that each program's table of settings is made of, and
// typed reads of entries. A missing key keeps its default; so does a value that does not read
// as its kind ("abc" for a port), and the reader keeps a line naming that entry for the program
// to show.
#pragma once

#include "include/KORA_TLB.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class TReginiObj;

// How an entry's text is read.
enum class TSettingKind {
    Text,
    Integer,
    Boolean,
    HexMask,  // hexadecimal digits read without byte swap (HexStrToIntDef)
};

// One entry of a program's settings file.
struct TSetting {
    const char* Section;
    const char* Key;
    TSettingKind Kind;
    // Integer and Boolean (0 or 1): the value of a missing entry or one that does not read.
    // HexMask: the mask when the text gives no value at all.
    int32_t Default = 0;
    // Text and HexMask: the text a missing entry reads as.
    const char* DefaultText = "";
};

// The section and the entries that both programs' settings files hold alike.
constexpr const char* SEC_CONNECTION = "CONNECTION";
inline constexpr TSetting SET_BIND_ARPD_PORT{SEC_CONNECTION, "BindArpdPort", TSettingKind::Integer,
                                             KORA_ARP_SERVER_PORT};
// "FFFFFF00" reads as the default mask: the bytes FF FF FF 00 in address order.
inline constexpr TSetting SET_ARP_MASK{SEC_CONNECTION, "ArpMask", TSettingKind::HexMask, KORA_DEFAULT_ARP_MASK,
                                       "FFFFFF00"};

// The store the settings bootstrap loaded; outside a run of the bootstrap (window tests)
// an empty store stands in.
TReginiObj& ProgramSettings();

class TSettingsReader {
public:
    explicit TSettingsReader(TReginiObj& store) : FStore(store) {}

    std::string Text(std::string_view section, std::string_view name, const std::string& def);
    int32_t Integer(std::string_view section, std::string_view name, int32_t def);
    bool Boolean(std::string_view section, std::string_view name, bool def);

    // The same for an entry of a program's table, with its default.
    std::string Text(const TSetting& setting) { return Text(setting.Section, setting.Key, setting.DefaultText); }
    int32_t Integer(const TSetting& setting) { return Integer(setting.Section, setting.Key, setting.Default); }
    bool Boolean(const TSetting& setting) { return Boolean(setting.Section, setting.Key, setting.Default != 0); }
    int32_t Mask(const TSetting& setting);

    // One line for each entry read so far that did not read as its kind.
    const std::vector<std::string>& Faults() const { return FFaults; }

private:
    void Fault(std::string_view section, std::string_view name, const std::string& value, const char* kind,
               const std::string& def);

    TReginiObj& FStore;
    std::vector<std::string> FFaults;
};

}  // namespace zel
