#include "SettingsBootstrap.h"

#include "VersionBlock.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace zel {

std::unique_ptr<TReginiObj> RegIni;

namespace {

std::string gSettingsPath;  // the executable's folder, with a trailing "/"
std::string gSettingsName;  // the executable's name with the extension ".ini"
std::string gSettingsFile;

// TODO(merge h2a): GetExeName / GetExePath / GetExeVersion of StdPasBib.
std::string ProgramFile()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string ProgramVersion()
{
    TVersionBlock block;
    std::string translation, version;
    if (!ReadVersionBlock(ProgramFile(), block) || !QueryVersionValue(block, "\\VarFileInfo\\Translation", translation) ||
        translation.size() < 4)
        return {};
    auto word = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(translation[at]) | (static_cast<uint8_t>(translation[at + 1]) << 8));
    };
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", word(0), word(2));
    return QueryVersionValue(block, key, version) ? version : std::string();
}

// The file name with its extension (the part from the last "." on) replaced.
std::string ChangeFileExt(const std::string& name, const std::string& extension)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

}  // namespace

const std::string& SettingsFileName()
{
    return gSettingsFile;
}

void SettingsBootstrapStart()
{
    RegIni = std::make_unique<TReginiObj>();
    RegIni->Version = "1.0.0.0";
    RegIni->SetBinaryMode(false);

    const std::string program = ProgramFile();
    const size_t slash = program.rfind('/');
    gSettingsPath = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    gSettingsName = ChangeFileExt(slash == std::string::npos ? program : program.substr(slash + 1), ".ini");
    gSettingsFile = gSettingsPath + gSettingsName;

    RegIni->LoadFromFile(gSettingsFile);
}

void SettingsBootstrapEnd()
{
    if (!RegIni)
        return;
    RegIni->WriteValue("MISC", "Version", TValue(ProgramVersion()), true);
    RegIni->SaveToFile(gSettingsFile);
    RegIni.reset();
    gSettingsPath.clear();
    gSettingsName.clear();
    gSettingsFile.clear();
}

}  // namespace zel
