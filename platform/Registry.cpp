/*
 * Stores registry-style keys and typed values as folders and files under RegistryFolder(): each
 * predefined root is a folder named after it, each subkey a subfolder with an escaped name, and
 * each key's values one text file, .values, in its folder. KeyFolder turns a root and a
 * backslash-separated key into that folder, matching subkeys without regard to case and optionally
 * creating missing ones; the RegStore functions build on it. Values are read whole by ReadValues
 * and rewritten whole by WriteValues, RegStoreWrite holding an flock on the key folder across
 * both.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace zel {

namespace {

// Indexed by the root's offset from HKEY_CLASSES_ROOT; KeyFolder indexes only after
// IsPredefinedRoot has accepted the root.
constexpr const char* ROOT_NAMES[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                      "HKEY_DYN_DATA"};
constexpr char VALUES_FILE[] = ".values";

// Guards gFolder; an empty gFolder means the default folder, worked out again on each call.
std::mutex gFolderLock;
std::string gFolder;

std::string DefaultFolder()
{
    // XDG_CONFIG_HOME counts only when absolute; with HOME unset or empty the path begins at
    // "/.config".
    if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/ZEL/registry";
    const char* home = ::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/ZEL/registry";
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so strncasecmp only compares names of equal length.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A key name as a folder name: '%' and '/' are escaped, and so is a leading '.', which
// keeps key folders apart from the values file and from "." and "..".
std::string EscapeName(std::string_view name)
{
    // "a/b%" becomes "a%2Fb%25" and ".x" becomes "%2Ex"; a '.' after the first character is kept.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '.' && i == 0)
            out += "%2E";
        else
            out += c;
    }
    return out;
}

std::string UnescapeName(std::string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Only '%' followed by two hex digits is decoded, so any output of EscapeName comes back
        // to its input.
        if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
            i += 2;
            continue;
        }
        out += name[i];
    }
    return out;
}

bool SplitKey(std::string_view key, std::vector<std::string>& parts)
{
    parts.clear();
    if (key.empty())
        return true;
    size_t pos = 0;
    while (true) {
        const size_t sep = key.find('\\', pos);
        const std::string_view part = key.substr(pos, sep == std::string_view::npos ? key.npos : sep - pos);
        // Parts are split at backslashes; a leading, trailing or doubled backslash makes an empty
        // part, and the whole key is refused.
        if (part.empty() || part.find('\0') != std::string_view::npos)
            return false;
        parts.emplace_back(part);
        if (sep == std::string_view::npos)
            return true;
        pos = sep + 1;
    }
}

// The folder entry of a subkey in dir, matched without regard to case.
bool FindChild(const std::string& dir, std::string_view name, std::string& entry)
{
    const std::string exact = EscapeName(name);
    struct stat st {};
    // The escaped name is tried directly first; only then is the folder scanned, and the first
    // case-insensitive match in readdir order wins.
    if (::stat((dir + "/" + exact).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        entry = exact;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        // Escaped names never begin with '.', so this skips ".", ".." and the values file.
        if (e->d_name[0] == '.')
            continue;
        if (SameNoCase(UnescapeName(e->d_name), name) && ::stat((dir + "/" + e->d_name).c_str(), &st) == 0
            && S_ISDIR(st.st_mode)) {
            entry = e->d_name;
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool KeyFolder(uint32_t root, std::string_view key, bool create, std::string& dir)
{
    std::vector<std::string> parts;
    if (!IsPredefinedRoot(root) || !SplitKey(key, parts))
        return false;
    dir = RegistryFolder();
    if (create) {
        std::error_code ec;
        // Errors are ignored here; the mkdir and stat below decide whether the root folder is
        // usable.
        std::filesystem::create_directories(dir, ec);
    }
    dir += std::string("/") + ROOT_NAMES[root - HKEY_CLASSES_ROOT];
    // EEXIST counts as success, so a root folder made earlier or by another process is accepted.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    for (const std::string& part : parts) {
        std::string entry;
        // Without create the first missing part fails the lookup; with it the part is made under
        // its escaped name in the caller's case.
        if (!FindChild(dir, part, entry)) {
            if (!create)
                return false;
            entry = EscapeName(part);
            if (::mkdir((dir + "/" + entry).c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        dir += "/" + entry;
    }
    return true;
}

// Name keeps the case it was first written with; lookups ignore case.
struct TStoredValue {
    uint32_t Type;
    std::string Name;
    std::string Data;
};

std::string ToHex(std::string_view bytes)
{
    // Upper-case digits only, matching what FromHex accepts: byte 0x2F becomes "2F".
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(std::string_view hex, std::string& bytes)
{
    // An odd length or a character outside 0-9 and A-F fails.
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        bytes += static_cast<char>(v);
    }
    return true;
}

// One line per value: type, name and data, the latter two in hex so any bytes fit.
std::vector<TStoredValue> ReadValues(const std::string& dir)
{
    std::vector<TStoredValue> values;
    std::ifstream in(dir + "/" + VALUES_FILE, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A line needs two spaces; an empty name gives adjacent ones, as in "1  4142", which holds
        // data "AB".
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos)
            continue;
        TStoredValue v;
        char* end = nullptr;
        const std::string typeText = line.substr(0, a);
        const unsigned long type = std::strtoul(typeText.c_str(), &end, 10);
        // Malformed lines are skipped rather than failing the read; a missing file yields no
        // values.
        if (typeText.empty() || *end || type > 0xFFFFFFFFul || !FromHex(line.substr(a + 1, b - a - 1), v.Name)
            || !FromHex(line.substr(b + 1), v.Data))
            continue;
        v.Type = static_cast<uint32_t>(type);
        values.push_back(std::move(v));
    }
    return values;
}

bool WriteValues(const std::string& dir, const std::vector<TStoredValue>& values)
{
    std::string text;
    for (const TStoredValue& v : values)
        text += std::to_string(v.Type) + " " + ToHex(v.Name) + " " + ToHex(v.Data) + "\n";
    // Every value is written again; success means ReplaceFileContent reported Ok.
    return ReplaceFileContent(dir + "/" + VALUES_FILE, text) == TReplaceResult::Ok;
}

}  // namespace

bool IsPredefinedRoot(uint32_t root)
{
    return root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA;
}

void SetRegistryFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(gFolderLock);
    gFolder = folder;
}

std::string RegistryFolder()
{
    std::lock_guard<std::mutex> lock(gFolderLock);
    return gFolder.empty() ? DefaultFolder() : gFolder;
}

bool RegStoreKeyExists(uint32_t root, std::string_view key)
{
    std::string dir;
    return KeyFolder(root, key, false, dir);
}

bool RegStoreCreateKey(uint32_t root, std::string_view key)
{
    std::string dir;
    return KeyFolder(root, key, true, dir);
}

bool RegStoreSubKeys(uint32_t root, std::string_view key, std::vector<std::string>& names)
{
    std::string dir;
    // names is cleared only once the folder opens, so on failure it keeps what it held.
    if (!KeyFolder(root, key, false, dir))
        return false;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    names.clear();
    struct stat st {};
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && ::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(UnescapeName(e->d_name));
    ::closedir(d);
    // The order of names that differ only in case is not fixed.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    return true;
}

bool RegStoreQuery(uint32_t root, std::string_view key, std::string_view name, uint32_t& type, std::string& data)
{
    std::string dir;
    if (!KeyFolder(root, key, false, dir))
        return false;
    for (TStoredValue& v : ReadValues(dir)) {
        // On no match, type and data are left untouched.
        if (SameNoCase(v.Name, name)) {
            type = v.Type;
            data = std::move(v.Data);
            return true;
        }
    }
    return false;
}

bool RegStoreWrite(uint32_t root, std::string_view key, std::string_view name, uint32_t type, std::string_view data)
{
    std::string dir;
    // A missing key is created, so writing a value also makes its key path.
    if (!KeyFolder(root, key, true, dir))
        return false;
    // Writers of one key, in any process, take turns over its values file.
    TFd keyLock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!keyLock.Valid() || ::flock(keyLock.Get(), LOCK_EX) != 0)
        return false;
    // Reading under the lock lets a concurrent writer's change to another value be kept when the
    // whole file is written back.
    std::vector<TStoredValue> values = ReadValues(dir);
    auto it =
        std::find_if(values.begin(), values.end(), [&](const TStoredValue& v) { return SameNoCase(v.Name, name); });
    if (it == values.end())
        values.push_back(TStoredValue{type, std::string(name), std::string(data)});
    else
        *it = TStoredValue{type, it->Name, std::string(data)};
    return WriteValues(dir, values);
}

}  // namespace zel
