#include "foundation/SettingsBootstrap.h"

#include "foundation/StdPasBib.h"

namespace zel {

std::unique_ptr<TReginiObj> RegIni;

namespace {

std::string gSettingsPath;  // the executable's folder, with a trailing "/"
std::string gSettingsName;  // the executable's name with the extension ".ini"
std::string gSettingsFile;

// The file name with its extension (the part from the last "." on) replaced.
std::string ChangeFileExt(const std::string& name, const std::string& extension)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

}  // namespace

void SettingsBootstrapStart()
{
    RegIni = std::make_unique<TReginiObj>();
    RegIni->Version = "1.0.0.0";
    RegIni->SetBinaryMode(false);

    const std::string program = GetExeName();
    gSettingsPath = GetExePath();
    gSettingsName = ChangeFileExt(program.substr(program.rfind('/') + 1), ".ini");
    gSettingsFile = gSettingsPath + gSettingsName;

    RegIni->LoadFromFile(gSettingsFile);
}

void SettingsBootstrapEnd()
{
    if (!RegIni)
        return;
    RegIni->WriteValue("MISC", "Version", TValue(GetExeVersion()), true);
    RegIni->SaveToFile(gSettingsFile);
    RegIni.reset();
    gSettingsPath.clear();
    gSettingsName.clear();
    gSettingsFile.clear();
}

}  // namespace zel
