// The version block of a program file: the build writes it into the ELF section
// ".zel_version" of every deliverable; this reads it back from any file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel {

struct TVersionBlock {
    uint16_t Language = 0;
    uint16_t CodePage = 0;
    std::vector<std::pair<std::string, std::string>> Strings;  // key, value in block order
};

// False when the file cannot be read, is no ELF file or has no valid version block.
bool ReadVersionBlock(const std::string& fileName, TVersionBlock& block);

// Queries the block by path:
// "\VarFileInfo\Translation" gives the 4 bytes language, code page (little-endian);
// "\StringFileInfo\LLLLCCCC\Key" gives the key's text when LLLLCCCC (hex, either case)
// matches the block's translation. False when the path names nothing.
bool QueryVersionValue(const TVersionBlock& block, const std::string& path, std::string& value);

}  // namespace zel
