// Reading the programs' settings: the program's one settings store, and typed reads of its
// entries in which a missing key keeps its default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

class TReginiObj;

// The store the settings bootstrap loaded; outside a run of the bootstrap (window tests)
// an empty store stands in.
TReginiObj& ProgramSettings();

class TSettingsReader {
public:
    explicit TSettingsReader(TReginiObj& store) : FStore(store) {}

    std::string Text(std::string_view section, std::string_view name, const std::string& def);
    int32_t Integer(std::string_view section, std::string_view name, int32_t def);
    bool Boolean(std::string_view section, std::string_view name, bool def);

private:
    TReginiObj& FStore;
};

}  // namespace zel
