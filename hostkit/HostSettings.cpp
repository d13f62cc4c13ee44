/*
 * Implements the store accessor and the typed reader. Each read asks the store with the default as
 * the fallback. When the conversion gives zero or false with a zero status, the raw text decides
 * whether that was a real zero; if not, a fault line is recorded and the default is returned.
 */
#include "hostkit/HostSettings.h"

#include "foundation/BIXString.h"
#include "foundation/StdRegIniMnpl.h"
#include "hostkit/SettingsBootstrap.h"

#include <strings.h>

namespace zel {

namespace {

// A zero as the integer conversion reads it: blanks, one sign, then only zeros. Every other
// text that converts to 0 did not read.
bool IsZeroText(std::string_view text)
{
    // " -000" is a zero, while "", "  ", "-" and "0x" are not: a lone sign leaves i at the end,
    // and the x is a non-zero character.
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    return i < text.size() && text.find_first_not_of('0', i) == std::string_view::npos;
}

}  // namespace

TReginiObj& ProgramSettings()
{
    // Creates an empty store on first use when no bootstrap ran, so every caller gets a store.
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
    const TCsvField& field = FStore.ReadValue(section, name, status, TValue(def));
    const int32_t value = field.AsInteger();
    // Only a zero result needs the text check: a non-zero value, or a non-zero status, is returned
    // as the conversion gave it.
    if (status != 0 || value != 0)
        return value;
    const std::string text = field.AsString();
    if (IsZeroText(text))
        return 0;
    Fault(section, name, text, "a number", std::to_string(def));
    return def;
}

bool TSettingsReader::Boolean(std::string_view section, std::string_view name, bool def)
{
    int32_t status = 0;
    const TCsvField& field = FStore.ReadValue(section, name, status, TValue(def));
    if (status != 0 || field.AsBoolean())
        return field.AsBoolean();
    // False is the word or a number that is zero; a text that is neither reads as no number.
    const std::string text = field.AsString();
    if (strcasecmp(text.c_str(), "False") == 0 || (!text.empty() && field.AsFloat() == 0.0))
        return false;
    Fault(section, name, text, "a Boolean", def ? "true" : "false");
    return def;
}

int32_t TSettingsReader::Mask(const TSetting& setting)
{
    return HexStrToIntDef(Text(setting), setting.Default, false);
}

void TSettingsReader::Fault(std::string_view section, std::string_view name, const std::string& value, const char* kind,
                            const std::string& def)
{
    FFaults.push_back("Setting [" + std::string(section) + "] " + std::string(name) + "=\"" + EscapeCtrlChars(value)
                      + "\" is not " + kind + "; the default " + def + " is used");
}

}  // namespace zel
