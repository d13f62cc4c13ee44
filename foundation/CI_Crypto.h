// Keyed one-way digests of a text: the stored form of passwords (A) and the check of
// take-over codes (B). Both keep the text's length and write only letters and digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// The digest of text under key; the empty text when either is empty.
std::string KeyedDigestA(std::string_view text, std::string_view key);
// Replaces text by its digest under key; false (text unchanged) when either is empty.
bool KeyedDigestB(std::string& text, std::string_view key);

// Whether a byte belongs to the digests' output set (0-9, A-Z, a-z).
bool IsDigestChar(uint8_t value);

}  // namespace zel
