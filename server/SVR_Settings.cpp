#include "server/SVR_Settings.h"

#include "foundation/BIXString.h"
#include "foundation/SettingsBootstrap.h"
#include "foundation/StdRegIniMnpl.h"

#include <algorithm>

namespace zel {

namespace {

// A value that does not read as its kind (a hand-edited file) keeps the default.
int32_t ReadInteger(TReginiObj& store, const char* section, const char* name, int32_t def)
{
    int32_t status = 0;
    try {
        return store.ReadValue(section, name, status, TValue(def)).AsInteger();
    } catch (const std::exception&) {
        return def;
    }
}

bool ReadBoolean(TReginiObj& store, const char* section, const char* name, bool def)
{
    int32_t status = 0;
    try {
        return store.ReadValue(section, name, status, TValue(def)).AsBoolean();
    } catch (const std::exception&) {
        return def;
    }
}

std::string ReadText(TReginiObj& store, const char* section, const char* name, const char* def)
{
    int32_t status = 0;
    return store.ReadValue(section, name, status, TValue(def)).AsString();
}

}  // namespace

TServerSettings ReadServerSettings(TReginiObj& store)
{
    TServerSettings settings;
    settings.BindAddress = ReadText(store, SecConnection, "BindAddress", "");
    settings.BindPort = ReadInteger(store, SecConnection, "BindPort", DefaultBindPort);
    settings.BindArpdPort = ReadInteger(store, SecConnection, "BindArpdPort", DefaultArpdPort);
    settings.LifepingCycle = ReadInteger(store, SecConnection, "LifepingCycle", DefaultLifepingCycle);
    settings.ArpMask =
        HexStrToIntDef(ReadText(store, SecConnection, "ArpMask", DefaultArpMaskText), DefaultArpMask, false);
    settings.AdvancedFeature = ReadBoolean(store, SecServer, "AdvancedFeature", false);
    settings.DebugLevel = ReadInteger(store, SecServer, "DebugLevel", 0);
    settings.LogLineLimit =
        std::max(MinLogLineLimit, ReadInteger(store, SecServer, "LogLineLimit", DefaultLogLineLimit));
    return settings;
}

TReginiObj& ServerSettingsStore()
{
    // Outside a run of the settings bootstrap (window tests) an empty store stands in.
    if (!RegIni)
        RegIni = std::make_unique<TReginiObj>();
    return *RegIni;
}

}  // namespace zel
