/*
 * Reads the two digest keys from the settings file beside the loaded module and caches them on
 * first use. Anything missing, unreadable or unusable keeps its built-in default.
 */
#include "secctx/ACLKeys.h"

#include "foundation/LogBook.h"
#include "foundation/StdRegIniMnpl.h"

#include <dlfcn.h>

#include <utility>

namespace zel {

TACLKeys DefaultACLKeys()
{
    return TACLKeys{"K0raPwKy9", "ZelTkOv"};
}

TACLKeys ReadACLKeys(const std::string& path)
{
    // Starting from the defaults means every early return or skipped key still yields a complete
    // pair.
    TACLKeys keys = DefaultACLKeys();
    TReginiObj settings;
    // A file that does not load gives the defaults, with no log line from here.
    if (settings.LoadFromFile(path) != S_OK)
        return keys;
    for (const auto& [name, target] :
         {std::pair{"PasswordKey", &keys.PasswordKey}, std::pair{"TakeOverKey", &keys.TakeOverKey}}) {
        int32_t status = 1;
        const std::string value = settings.ReadValue(ACLKeysSection, name, status, TValue()).AsString();
        // A nonzero status after the read skips the key and keeps its default, with no log line.
        if (status != 0)
            continue;
        // An empty key would make every digest empty and every password match; a key of
        // another length than the built-in one stops every stored digest from matching.
        if (value.size() != target->size() || value.find('\0') != std::string::npos) {
            LogWriteLine(std::string("SecContext ") + name + " in " + path
                         + " is not usable; the built-in value stays");
            continue;
        }
        *target = value;
    }
    return keys;
}

std::string ACLKeysFile()
{
    Dl_info info{};
    std::string dir;
    // dladdr on this function's own address names the shared object that holds it. The directory
    // part keeps its trailing slash; a name without a slash gives "./".
    if (::dladdr(reinterpret_cast<void*>(&ACLKeysFile), &info) != 0 && info.dli_fname) {
        dir = info.dli_fname;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1);
    }
    // If dladdr fails, dir stays empty and only the bare file name comes back.
    return dir + ACLKeysFileName;
}

const TACLKeys& ACLKeys()
{
    // The function-local static is initialised once, in a thread-safe way. Later edits to the file
    // are not seen until the process restarts.
    static const TACLKeys keys = ReadACLKeys(ACLKeysFile());
    return keys;
}

}  // namespace zel
