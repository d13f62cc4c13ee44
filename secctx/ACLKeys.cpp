#include "ACLKeys.h"

#include "LogBook.h"

#include <dlfcn.h>

#include <fstream>

namespace zel {

TACLKeys DefaultACLKeys()
{
    return TACLKeys{"K0raPwKy9", "ZelTkOv"};
}

TACLKeys ReadACLKeys(const std::string& path)
{
    TACLKeys keys = DefaultACLKeys();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return keys;
    std::string line;
    // Bounded lines: a settings file of garbage must not make the reader hold it all.
    constexpr size_t MaxLine = 4096;
    while (std::getline(in, line)) {
        if (line.size() > MaxLine)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        std::string* target = name == "PasswordKey" ? &keys.PasswordKey : name == "TakeOverKey" ? &keys.TakeOverKey : nullptr;
        if (!target)
            continue;
        // An empty key would make every digest empty and every password match.
        if (value.empty() || value.find('\0') != std::string::npos) {
            LogWriteLine("SecContext " + name + " in " + path + " is not usable; the built-in value stays");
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
    if (::dladdr(reinterpret_cast<void*>(&ACLKeysFile), &info) != 0 && info.dli_fname) {
        dir = info.dli_fname;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1);
    }
    return dir + ACLKeysFileName;
}

const TACLKeys& ACLKeys()
{
    static const TACLKeys keys = ReadACLKeys(ACLKeysFile());
    return keys;
}

}  // namespace zel
