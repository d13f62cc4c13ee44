#include "hostkit/HostSettings.h"

#include "foundation/SettingsBootstrap.h"
#include "foundation/StdRegIniMnpl.h"

namespace zel {

TReginiObj& ProgramSettings()
{
    if (!RegIni)
        RegIni = std::make_unique<TReginiObj>();
    return *RegIni;
}

std::string TSettingsReader::Text(std::string_view section, std::string_view name, const std::string& def)
{
    int32_t status = 0;
    return FStore.ReadValue(section, name, status, TValue(def)).AsString();
}

int32_t TSettingsReader::Integer(std::string_view section, std::string_view name, int32_t def)
{
    int32_t status = 0;
    return FStore.ReadValue(section, name, status, TValue(def)).AsInteger();
}

bool TSettingsReader::Boolean(std::string_view section, std::string_view name, bool def)
{
    int32_t status = 0;
    return FStore.ReadValue(section, name, status, TValue(def)).AsBoolean();
}

}  // namespace zel
