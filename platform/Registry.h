// The registry: a small file-backed store of keys and typed values. Each of the seven
// predefined root keys is a folder under the store's folder; a key is a folder below it,
// its values live in the key's ".values" file. Key and value names ignore case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The predefined root keys (classes root, current user, local machine, users, performance
// data, current config, dynamic data).
constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000;
constexpr uint32_t HKEY_CURRENT_USER = 0x80000001;
constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002;
constexpr uint32_t HKEY_USERS = 0x80000003;
constexpr uint32_t HKEY_PERFORMANCE_DATA = 0x80000004;
constexpr uint32_t HKEY_CURRENT_CONFIG = 0x80000005;
constexpr uint32_t HKEY_DYN_DATA = 0x80000006;

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

bool IsPredefinedRoot(uint32_t root);

// The store's folder: $XDG_CONFIG_HOME/ZEL/registry (or ~/.config/...) until set.
void SetRegistryFolder(const std::string& folder);
std::string RegistryFolder();

// Keys are paths of names separated by '\'; the empty key is the root itself. A key path
// with an empty name in it, or a root that is not predefined, names no key.
bool RegStoreKeyExists(uint32_t root, std::string_view key);
bool RegStoreCreateKey(uint32_t root, std::string_view key);
// The names of the key's subkeys, sorted without regard to case.
bool RegStoreSubKeys(uint32_t root, std::string_view key, std::vector<std::string>& names);
// A value's type and data bytes; false when the key or the value does not exist.
bool RegStoreQuery(uint32_t root, std::string_view key, std::string_view name, uint32_t& type, std::string& data);
// Writes a value, creating the key when missing; the key's file is replaced atomically.
bool RegStoreWrite(uint32_t root, std::string_view key, std::string_view name, uint32_t type, std::string_view data);

}  // namespace zel
