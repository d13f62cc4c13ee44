// Reading the programs' settings: the program's one settings store, and typed reads of its
// entries. A missing key keeps its default; so does a value that does not read as its kind
// ("abc" for a port), and the reader keeps a line naming that entry for the program to show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

    // One line for each entry read so far that did not read as its kind.
    const std::vector<std::string>& Faults() const { return FFaults; }

private:
    void Fault(std::string_view section, std::string_view name, const std::string& value, const char* kind,
               const std::string& def);

    TReginiObj& FStore;
    std::vector<std::string> FFaults;
};

}  // namespace zel
