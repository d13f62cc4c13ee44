// The standard reflected CRC-32 (IEEE 802.3, zlib) as a table-driven update step, and the
// self-test of its table that every module runs at its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// Entry i is the CRC-32 of the single byte i (entry 1 is 0x77073096).
extern const std::array<uint32_t, 256> CRC32_TABLE;

// The CRC of the table itself, as the self-test expects it.
constexpr uint32_t CRC32_TABLE_CHECK = 0x6FCF9E13;

// Feeds count bytes into crc. The caller starts with 0xFFFFFFFF and inverts at the end.
void Crc32Update(const void* buffer, uint32_t& crc, size_t count);

// The CRC of a 256-entry table's 1024 bytes (each entry little-endian); when it is not
// CRC32_TABLE_CHECK, message gets the text the self-test shows.
bool Crc32CheckTable(const std::array<uint32_t, 256>& table, std::string& message);

// The unit's start step: checks the table (CRC32_TABLE, unless another is given) and shows a
// message box when it is damaged; start-up goes on either way. Every module calls it once
// at its start.
void Crc32SelfTest(const std::array<uint32_t, 256>& table = CRC32_TABLE);

}  // namespace zel
