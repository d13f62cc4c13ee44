/*
 * Builds the reflected CRC-32 table at compile time from the polynomial 0xEDB88320 and updates a
 * running CRC through it. It also checks a table by the CRC of that table's own bytes.
 * Crc32SelfTest only reports a mismatch in an information box and returns nothing.
 */
#include "foundation/crc32.h"

#include "foundation/BoxOrStderr.h"

#include <cstdio>

namespace zel {

namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

}  // namespace

constinit const std::array<uint32_t, 256> CRC32_TABLE = MakeTable();

void Crc32Update(const void* buffer, uint32_t& crc, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t c = crc;
    for (size_t i = 0; i < count; ++i)
        c = CRC32_TABLE[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    crc = c;
}

bool Crc32CheckTable(const std::array<uint32_t, 256>& table, std::string& message)
{
    // 256 entries of 4 bytes each, least significant byte first, so the check gives the same bytes
    // on any host byte order.
    uint8_t bytes[1024];
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(table[i] >> (8 * b));
    // Starts at all ones and inverts at the end, the same way Crc32Update's callers must.
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(bytes, crc, sizeof bytes);
    crc = ~crc;
    if (crc == CRC32_TABLE_CHECK)
        return true;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    message = std::string("CRC32 Table CRC32 is ") + hex + ", expecting $6FCF9E13";
    return false;
}

void Crc32SelfTest(const std::array<uint32_t, 256>& table)
{
    std::string message;
    if (!Crc32CheckTable(table, message))
        ShowMessageBox(nullptr, TBoxKind::Information, QString(), QString::fromStdString(message));
}

}  // namespace zel
