/*
 * Reads each entry of the server's settings table into the field its variant names, picking the
 * reader by the entry's kind. It then raises the log line limit to its minimum and collects the
 * entries that failed to read.
 */
#include "server/SVR_Settings.h"

#include <algorithm>

namespace zel {

namespace {

// Each kind of entry fills a field of its own type.
constexpr bool FitsItsField(const TServerSetting& setting)
{
    // The index follows the order of TServerSetting::Field: 0 is the text field, 1 the integer
    // field, and any other the boolean field.
    switch (setting.Field.index()) {
    case 0: return setting.Kind == TSettingKind::Text;
    case 1: return setting.Kind == TSettingKind::Integer || setting.Kind == TSettingKind::HexMask;
    default: return setting.Kind == TSettingKind::Boolean;
    }
}
// Checked at compile time: an entry whose kind does not match its field fails the build.
static_assert(std::ranges::all_of(SERVER_SETTINGS, [](const TServerSetting* s) { return FitsItsField(*s); }));

void ReadInto(TSettingsReader& read, const TSetting& setting, std::string& value)
{
    value = read.Text(setting);
}

void ReadInto(TSettingsReader& read, const TSetting& setting, int32_t& value)
{
    value = setting.Kind == TSettingKind::HexMask ? read.Mask(setting) : read.Integer(setting);
}

void ReadInto(TSettingsReader& read, const TSetting& setting, bool& value)
{
    value = read.Boolean(setting);
}

}  // namespace

TServerSettings ReadServerSettings(TReginiObj& store)
{
    TSettingsReader read(store);
    TServerSettings settings;
    for (const TServerSetting* setting : SERVER_SETTINGS)
        std::visit([&](auto field) { ReadInto(read, *setting, settings.*field); }, setting->Field);
    // For example, a stored 50 becomes 200.
    settings.LogLineLimit = std::max(MIN_LOG_LINE_LIMIT, settings.LogLineLimit);
    settings.Faults = read.Faults();
    return settings;
}

}  // namespace zel
