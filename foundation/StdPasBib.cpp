/*
 * Answers questions about the running program and its surroundings through the platform layer: its
 * file and folder, strings from a file's version block, switch values from an argument list,
 * registry values, and small variant, bit and date helpers. The registry readers check that the
 * key exists before they query it and raise ERegistryException for a missing key or an unsuitable
 * value. The Def and Variant readers turn those raises into a default or a status. Switch lookup
 * works on any argument list, and the short form passes the process's own arguments.
 */
#include "foundation/StdPasBib.h"

#include "foundation/DateText.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/VersionBlock.h"

#include <QDateTime>
#include <QLocale>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace zel {

// The order fixes the index GetVersionInfoString takes, so index 3 reads FileVersion and 5
// LegalCopyright, which is what GetExeVersion and GetExeCopyright ask for.
const char* const VERSION_INFO_KEYS[VERSION_KEY_COUNT] = {
    "Comments",        "CompanyName",      "FileDescription", "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFileName", "PrivateBuild",    "ProductName", "ProductVersion", "SpecialBuild"};

std::string GetExeName()
{
    return ExecutableFile();
}

std::string GetExePath()
{
    const std::string exe = GetExeName();
    // Keeps everything up to and including the last '/'. With no '/' at all, rfind gives npos,
    // npos + 1 wraps to 0 and the result is empty.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string GetVersionInfoString(int index, const std::string& fileName)
{
    if (index < 0 || index >= VERSION_KEY_COUNT)
        return {};
    struct stat st {};
    // For a named file, stat only screens out a path that does not exist or cannot be examined
    // before the block is read; the program's own file skips this check.
    if (!fileName.empty() && ::stat(fileName.c_str(), &st) != 0)
        return {};
    TVersionBlock block;
    if (!ReadVersionBlock(fileName.empty() ? GetExeName() : fileName, block))
        return {};
    std::string translation;
    std::string raw;
    // The first four bytes of Translation are two little-endian 16-bit words printed as eight
    // upper-case hex digits, so bytes 09 04 B0 04 give "040904B0". When the value is missing or
    // too short, translation stays empty and the query path has an empty segment.
    if (QueryVersionValue(block, "\\VarFileInfo\\Translation", raw) && raw.size() >= 4) {
        const auto byte = [&raw](int i) { return static_cast<unsigned>(static_cast<uint8_t>(raw[i])); };
        char text[16];
        std::snprintf(text, sizeof text, "%04X%04X", byte(0) | byte(1) << 8, byte(2) | byte(3) << 8);
        translation = text;
    }
    std::string value;
    if (QueryVersionValue(block, "\\StringFileInfo\\" + translation + "\\" + VERSION_INFO_KEYS[index], value))
        return value;
    return {};
}

std::string GetExeVersion()
{
    return GetVersionInfoString(3);
}

std::string GetExeCopyright()
{
    return GetVersionInfoString(5);
}

namespace {

// The cast to unsigned char keeps a byte above 0x7F inside the range toupper accepts.
char AsciiUpper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool StartsWithSwitch(std::string_view arg, std::string_view sw, bool caseSensitive)
{
    // An empty switch never matches, so it cannot match every argument.
    if (sw.empty() || arg.size() < sw.size())
        return false;
    for (size_t i = 0; i < sw.size(); ++i)
        if (caseSensitive ? arg[i] != sw[i] : AsciiUpper(arg[i]) != AsciiUpper(sw[i]))
            return false;
    if (arg.size() == sw.size())
        return true;
    // "/lib/x" is no "/l": the switch must end where a letter or digit cannot go on.
    const unsigned char next = static_cast<unsigned char>(arg[sw.size()]);
    // A non-ASCII byte counts as continuing the switch. "/l:x" and "/l=x" both match "/l" because
    // ':' and '=' are not alphanumeric.
    return next < 0x80 && !std::isalnum(next);
}

// Flips once per double quote, so the result says whether an odd number of quotes has been seen
// since the given starting state.
bool QuoteOpen(std::string_view text, bool open)
{
    for (char c : text)
        if (c == '"')
            open = !open;
    return open;
}

}  // namespace

bool GetCmdLineParam(const std::vector<std::string>& args, std::string_view sw, bool caseSensitive, std::string& value)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (!StartsWithSwitch(args[i], sw, caseSensitive))
            continue;
        size_t next = i + 1;
        // The separator stays part of the value, so "/l:file" gives ":file" for the switch "/l".
        std::string found = args[i].substr(sw.size());
        // Only an empty remainder pulls in the next argument, and next moves past it so the quote
        // scan starts after it.
        if (found.empty() && next < args.size())
            found = args[next++];
        // With args "/n", "\"a", "b\"", "c" and the switch "/n", found becomes "\"a" and the quote
        // is open. "b\"" is joined to give "\"a b\"", the quote closes and "c" is left alone; the
        // quotes stay in the value.
        for (bool open = QuoteOpen(found, false); open && next < args.size(); ++next) {
            found += " " + args[next];
            open = QuoteOpen(args[next], open);
        }
        value = found;
        return true;
    }
    return false;
}

bool GetCmdLineParam(std::string_view sw, bool caseSensitive, std::string& value)
{
    return GetCmdLineParam(ProcessArguments(), sw, caseSensitive, value);
}

namespace {

std::string KeyPath(const std::string& key)
{
    // Strips exactly one leading backslash; a second one stays part of the path.
    return !key.empty() && key[0] == '\\' ? key.substr(1) : key;
}

[[noreturn]] void RaiseOpenError(const std::string& key)
{
    throw ERegistryException("Unable to open key \"" + key + "\" for read");
}

[[noreturn]] void RaiseAccessError(const std::string& key, const std::string& name)
{
    throw ERegistryException("Unable to open key \"" + key + "\" and access value \"" + name + "\"");
}

}  // namespace

bool RegKeyExists(uint32_t root, const std::string& key)
{
    return RegStoreKeyExists(root, KeyPath(key));
}

// A missing key raises, but a failed listing returns false. Names are appended after whatever list
// already holds.
bool RegEnumSubKeys(uint32_t root, const std::string& key, std::vector<std::string>& list)
{
    std::vector<std::string> names;
    if (!RegStoreKeyExists(root, KeyPath(key)))
        RaiseOpenError(key);
    if (!RegStoreSubKeys(root, KeyPath(key), names))
        return false;
    list.insert(list.end(), names.begin(), names.end());
    return true;
}

bool RegGetValueType(uint32_t root, const std::string& key, const std::string& name, uint32_t& type)
{
    std::string data;
    // Existence and type come from one full query; the fetched data is dropped.
    return RegStoreQuery(root, KeyPath(key), name, type, data);
}

bool RegValueExists(uint32_t root, const std::string& key, const std::string& name)
{
    uint32_t type;
    return RegGetValueType(root, key, name, type);
}

int32_t RegReadInteger(uint32_t root, const std::string& key, const std::string& name)
{
    if (!RegStoreKeyExists(root, KeyPath(key)))
        RaiseOpenError(key);
    uint32_t type = 0;
    std::string data;
    // A DWORD may be at most four bytes long. Shorter data is accepted and read as if its missing
    // high bytes were zero.
    if (!RegStoreQuery(root, KeyPath(key), name, type, data) || type != REG_DWORD || data.size() > 4)
        RaiseAccessError(key, name);
    uint32_t value = 0;
    // Bytes are assembled little-endian: 01 02 give 0x0201, which is 513, and FF FF FF FF gives -1
    // after the cast.
    for (size_t i = 0; i < data.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    return static_cast<int32_t>(value);
}

int32_t RegReadIntegerDef(uint32_t root, const std::string& key, const std::string& name, int32_t def)
{
    try {
        // Both a missing key and an unusable value fall back to def; other exception types pass
        // through.
        return RegReadInteger(root, key, name);
    } catch (const ERegistryException&) {
        return def;
    }
}

std::string RegReadString(uint32_t root, const std::string& key, const std::string& name)
{
    if (!RegStoreKeyExists(root, KeyPath(key)))
        RaiseOpenError(key);
    uint32_t type = 0;
    std::string data;
    if (!RegStoreQuery(root, KeyPath(key), name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ))
        RaiseAccessError(key, name);
    // The text ends at the first NUL, which drops the terminator and anything after it.
    return data.substr(0, data.find('\0'));
}

void RegReadVariant(uint32_t root, const std::string& key, const std::string& name, TVariant& value, int& status)
{
    value = std::string();
    // status -1 means the root, key or name was unusable or the value was absent. 0 means the
    // value exists, even when its type yields no text or number.
    status = -1;
    if (!IsPredefinedRoot(root) || key.empty() || name.empty() || !RegKeyExists(root, key))
        return;
    uint32_t type;
    if (!RegGetValueType(root, key, name, type))
        return;
    status = 0;
    try {
        // Only REG_SZ and REG_DWORD are converted; any other type leaves the empty text with
        // status 0.
        if (type == REG_SZ)
            value = RegReadString(root, key, name);
        else if (type == REG_DWORD)
            value = RegReadInteger(root, key, name);
    } catch (const ERegistryException&) {
        value = std::string();  // a malformed value reads as the empty text
    }
}

int RegWriteVariant(uint32_t root, const std::string& key, const std::string& name, const TVariant& value)
{
    if (!IsPredefinedRoot(root) || key.empty())
        return -1;
    uint32_t type = REG_SZ;
    std::string data;
    // Stores the value little-endian after widening to 32 bits. A negative int16_t is
    // sign-extended first, so -1 becomes FF FF FF FF.
    const auto dword = [&](int32_t v) {
        type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    if (const auto* b = std::get_if<uint8_t>(&value))
        dword(*b);
    else if (const auto* s = std::get_if<int16_t>(&value))
        dword(*s);
    else if (const auto* i = std::get_if<int32_t>(&value))
        dword(*i);
    else if (const auto* f = std::get_if<bool>(&value))
        dword(*f ? 1 : 0);
    else if (const auto* t = std::get_if<std::string>(&value))
        data = *t;
    else if (const auto* w = std::get_if<std::u16string>(&value))
        data = QString::fromStdU16String(*w).toStdString();
    // Anything else is written as the empty text.
    return RegStoreWrite(root, KeyPath(key), name, type, data) ? 0 : -1;
}

bool VarIsBlank(const TVariant& value)
{
    // The empty state and empty text of either width are blank; every number and Boolean,
    // including 0 and false, is not.
    if (std::holds_alternative<std::monostate>(value))
        return true;
    if (const auto* t = std::get_if<std::string>(&value))
        return t->empty();
    if (const auto* w = std::get_if<std::u16string>(&value))
        return w->empty();
    return false;
}

bool BitIsSet(uint8_t bit, uint8_t value)
{
    // Setting the bit leaves value unchanged exactly when the bit is already set. A bit number of
    // 8 or more is never set, and the check also keeps the shift in range.
    return bit < 8 && (value | (1u << bit)) == value;
}

std::string DateTimeText(bool fixedFormat, bool withTime, TDateTime value)
{
    // Raises EConvertError for a value outside the years 1 to 9999.
    const TSystemTime st = DateTimeToSystemTime(value);
    const QDateTime when(QDate(st.Year, st.Month, st.Day), QTime(st.Hour, st.Minute, st.Second, st.Milliseconds),
                         Qt::UTC);  // a wall-clock value: no time-zone gaps
    // The fixed form is a two-digit year, month and day joined by '/', plus an optional 24-hour
    // time, and it does not depend on the locale.
    if (fixedFormat)
        return when.toString(withTime ? QStringLiteral("yy/MM/dd hh:mm") : QStringLiteral("yy/MM/dd")).toStdString();
    const QLocale locale = QLocale::system();
    // The locale's short date and, when asked, a blank and its short time make one pattern.
    // Applying it through the same locale makes names and digits follow that locale too.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    if (withTime)
        pattern += QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
    return locale.toString(when, pattern).toStdString();
}

}  // namespace zel
