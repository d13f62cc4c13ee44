#include "hostkit/SettingsBootstrap.h"

#include "foundation/StdPasBib.h"
#include "platform/System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zel {

std::unique_ptr<TReginiObj> RegIni;

namespace {

std::string gSettingsPath;  // the executable's folder, with a trailing "/"
std::string gSettingsName;  // the executable's name with the extension ".ini"
std::string gSettingsFile;
std::string gNotice;
bool gSaveAtEnd = true;

// The file name with its extension (the part from the last "." on) replaced.
std::string ChangeFileExt(const std::string& name, const std::string& extension)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// Renames from to "to" unless "to" exists; errno EEXIST when it does.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) == 0)
        return true;
    const int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
}

// The file is there but did not load: the save at the end would replace it, so it goes
// aside first under a name of its own.
void KeepUnloadedFile(const std::string& file)
{
    struct stat st {};
    // Only a file with content can be lost: the save refuses anything but a regular file.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return;
    int error = 0;
    for (int n = 1; n <= 1000; ++n) {
        const std::string aside = file + ".unreadable" + (n > 1 ? "-" + std::to_string(n) : std::string());
        if (RenameNoReplace(file, aside)) {
            gNotice =
                "Settings file \"" + file + "\" did not load and was moved to \"" + aside + "\"; the defaults are used";
            return;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    gSaveAtEnd = false;
    gNotice = "Settings file \"" + file + "\" did not load and could not be moved aside (" + ErrnoMessage(error)
              + "); it is left as it is and the settings of this run are not saved";
}

}  // namespace

void SettingsBootstrapStart(const std::string& file)
{
    RegIni = std::make_unique<TReginiObj>();
    RegIni->Version = "1.0.0.0";
    RegIni->SetBinaryMode(false);

    if (file.empty()) {
        const std::string program = GetExeName();
        gSettingsPath = GetExePath();
        gSettingsName = ChangeFileExt(program.substr(program.rfind('/') + 1), ".ini");
    } else {
        gSettingsPath = file.substr(0, file.rfind('/') + 1);
        gSettingsName = file.substr(gSettingsPath.size());
    }
    gSettingsFile = gSettingsPath + gSettingsName;
    gNotice.clear();
    gSaveAtEnd = true;

    const HRESULT loaded = RegIni->LoadFromFile(gSettingsFile);
    // Not there at all (E_INVALIDARG): the end creates it.
    if (loaded != S_OK && loaded != E_INVALIDARG)
        KeepUnloadedFile(gSettingsFile);
}

void SettingsBootstrapEnd()
{
    if (!RegIni)
        return;
    RegIni->WriteValue("MISC", "Version", TValue(GetExeVersion()), true);
    if (gSaveAtEnd)
        RegIni->SaveToFile(gSettingsFile);
    RegIni.reset();
    gSettingsPath.clear();
    gSettingsName.clear();
    gSettingsFile.clear();
    gNotice.clear();
}

const std::string& SettingsFileNotice()
{
    return gNotice;
}

}  // namespace zel
