// General functions about the running program and its surroundings: its file and folder,
// strings of a file's version block, command-line switch values, the registry readers and
// writer, and small helpers for variants, bits and date texts.
#pragma once

#include "foundation/BIXString.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel {

// The error the registry readers raise (their messages are fixed texts).
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A variant: empty, or a byte, 16/32/64-bit integer, Boolean, number, 8-bit or wide text.
using TVariant =
    std::variant<std::monostate, uint8_t, int16_t, int32_t, int64_t, bool, double, std::string, std::u16string>;

// The version-block keys by index.
constexpr int VERSION_KEY_COUNT = 12;
extern const char* const VERSION_INFO_KEYS[VERSION_KEY_COUNT];

std::string GetExeName();
// The program's folder, ending with "/".
std::string GetExePath();
// The string of key index (0-11) in a file's version block (the program's file when
// fileName is empty); empty when the file, the block, the translation or the key is missing.
std::string GetVersionInfoString(int index, const std::string& fileName = std::string());
std::string GetExeVersion();
std::string GetExeCopyright();

// Looks for a switch among the program's arguments: in the first argument that equals it
// or begins with it followed by a character that is no letter or digit. The value is the
// rest of that argument or, when that is empty, the next argument whole; a value with an
// unclosed double quote goes on over the following arguments (joined by blanks) until the
// quote closes or the arguments end. The switch ignores case unless caseSensitive; the
// value keeps its case. False (value untouched) when the switch is not there.
bool GetCmdLineParam(std::string_view sw, bool caseSensitive, std::string& value);
bool GetCmdLineParam(const std::vector<std::string>& args, std::string_view sw, bool caseSensitive, std::string& value);

// Registry functions; Root is one of the predefined root keys (HKEY_* in Registry.h), Key a
// path of names separated by '\' (one leading '\' is ignored).
bool RegKeyExists(uint32_t root, const std::string& key);
bool RegEnumSubKeys(uint32_t root, const std::string& key, std::vector<std::string>& list);
bool RegGetValueType(uint32_t root, const std::string& key, const std::string& name, uint32_t& type);
bool RegValueExists(uint32_t root, const std::string& key, const std::string& name);
int32_t RegReadInteger(uint32_t root, const std::string& key, const std::string& name);
int32_t RegReadIntegerDef(uint32_t root, const std::string& key, const std::string& name, int32_t def);
std::string RegReadString(uint32_t root, const std::string& key, const std::string& name);
void RegReadVariant(uint32_t root, const std::string& key, const std::string& name, TVariant& value, int& status);
int RegWriteVariant(uint32_t root, const std::string& key, const std::string& name, const TVariant& value);

bool VarIsBlank(const TVariant& value);
bool BitIsSet(uint8_t bit, uint8_t value);
std::string DateTimeText(bool fixedFormat, bool withTime, TDateTime value);

}  // namespace zel
