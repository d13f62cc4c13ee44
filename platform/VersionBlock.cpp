/*
 * Reads the version block back out of a 64-bit ELF file and answers path queries on it.
 * ReadVersionBlock opens the file, and FindSection walks the section header table and the section
 * name table to load the bytes of the section named by VERSION_SECTION. NextItem then splits those
 * bytes into NUL-terminated items: the magic, an eight-digit hex translation, then key and value
 * pairs. QueryVersionValue reads only an already filled TVersionBlock, so ReadVersionBlock must
 * succeed before a query means anything.
 */
#include "platform/VersionBlock.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <vector>

namespace zel {

namespace {

constexpr char VERSION_SECTION[] = ".zel_version";
constexpr char VERSION_MAGIC[] = "ZELVERSION1";
constexpr uint64_t MAX_VERSION_SECTION = 64 * 1024;

// Clearing the state first lets a read follow an earlier failed one; the result is true only when
// all size bytes arrived.
bool ReadAt(std::ifstream& in, uint64_t offset, void* buffer, size_t size)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return in.good() || (in.eof() && static_cast<size_t>(in.gcount()) == size);
}

bool FindSection(std::ifstream& in, std::string& data)
{
    Elf64_Ehdr eh;
    // Accepts only the ELF magic, the 64-bit class, section headers of exactly Elf64_Shdr size, at
    // least one and at most 65000 sections, and a name table index inside that range.
    if (!ReadAt(in, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0
        || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0
        || eh.e_shstrndx >= eh.e_shnum || eh.e_shnum > 65000)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // The 16 MiB cap is checked before the string is allocated, so a corrupt size cannot ask for a
    // huge buffer.
    if (names.sh_size > 16 * 1024 * 1024)
        return false;
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(in, names.sh_offset, nameTable.data(), nameTable.size()))
        return false;
    for (const Elf64_Shdr& s : sections) {
        // The name offset must lie inside the table, and c_str() puts a NUL after the table's last
        // byte, so strcmp never reads past it.
        if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, VERSION_SECTION) != 0)
            continue;
        // The first section with the name decides: no file bytes, an empty section or one over 64
        // KiB gives false, and no later section of that name is tried.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > MAX_VERSION_SECTION)
            return false;
        data.assign(s.sh_size, '\0');
        return ReadAt(in, s.sh_offset, data.data(), data.size());
    }
    return false;
}

// Takes the next NUL-terminated item of the block; false at the end of the data.
bool NextItem(const std::string& data, size_t& pos, std::string& item)
{
    // Bytes after the last NUL form no item. Example: data "A\0BC" from pos 0 gives "A" and pos 2;
    // the next call finds no NUL and gives false.
    const size_t end = data.find('\0', pos);
    if (end == std::string::npos)
        return false;
    item.assign(data, pos, end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

bool ReadVersionBlock(const std::string& fileName, TVersionBlock& block)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::string data;
    if (!FindSection(in, data))
        return false;
    size_t pos = 0;
    std::string magic, translation;
    // The translation is exactly eight characters: four hex digits of language, then four of code
    // page, so "12345678" gives 0x1234 and 0x5678.
    if (!NextItem(data, pos, magic) || magic != VERSION_MAGIC || !NextItem(data, pos, translation)
        || translation.size() != 8)
        return false;
    TVersionBlock result;
    // stoul throws when a four-character part starts with no hex digit; that case makes the whole
    // read fail.
    try {
        result.Language = static_cast<uint16_t>(std::stoul(translation.substr(0, 4), nullptr, 16));
        result.CodePage = static_cast<uint16_t>(std::stoul(translation.substr(4, 4), nullptr, 16));
    } catch (...) {
        return false;
    }
    std::string key, value;
    // Pairs run until an empty key or until no NUL-terminated item is left; a key without a value
    // fails the whole read.
    while (NextItem(data, pos, key) && !key.empty()) {
        if (!NextItem(data, pos, value))
            return false;
        result.Strings.emplace_back(key, value);
    }
    // The caller's block changes only on success, since everything is built in result first.
    block = std::move(result);
    return true;
}

bool QueryVersionValue(const TVersionBlock& block, const std::string& path, std::string& value)
{
    // The low byte of each value comes first: Language 0x1234 and CodePage 0x5678 give the bytes
    // 34 12 78 56.
    if (strcasecmp(path.c_str(), "\\VarFileInfo\\Translation") == 0) {
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(block.Language & 0xFF), static_cast<uint8_t>(block.Language >> 8),
            static_cast<uint8_t>(block.CodePage & 0xFF), static_cast<uint8_t>(block.CodePage >> 8)};
        value.assign(reinterpret_cast<const char*>(bytes), 4);
        return true;
    }
    static const std::string prefix = "\\StringFileInfo\\";
    // Ten characters past the prefix are eight hex digits, a backslash and at least one character
    // of key, so an empty key is never looked up.
    if (path.size() < prefix.size() + 10 || strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    const std::string translation = path.substr(prefix.size(), 8);
    if (path[prefix.size() + 8] != '\\')
        return false;
    char own[9];
    // The block's translation as eight upper-case hex digits; the case-insensitive comparison also
    // lets "abcd1234" match "ABCD1234".
    std::snprintf(own, sizeof own, "%04X%04X", block.Language, block.CodePage);
    if (strcasecmp(translation.c_str(), own) != 0)
        return false;
    const std::string key = path.substr(prefix.size() + 9);
    // The first key that matches regardless of case wins; a later duplicate key is never returned.
    for (const auto& [k, v] : block.Strings) {
        if (strcasecmp(k.c_str(), key.c_str()) == 0) {
            value = v;
            return true;
        }
    }
    return false;
}

}  // namespace zel
