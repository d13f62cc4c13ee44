// Wide strings: conversion between the 8-bit texts used inside the system (UTF-8, this
// platform's system code page) and the UTF-16 texts that cross KORA's interfaces, and the
// one reader of UTF-8 byte sequences that every unit decoding such a text uses.
//
// The conversion loses nothing: valid UTF-8 converts as usual, and each byte that is not
// part of valid UTF-8 (a name written as Latin-1 elsewhere) becomes the unpaired surrogate
// U+DC00 + byte, which converts back to that byte. So every 8-bit text survives a trip
// through the interfaces unchanged. In the other direction an unpaired U+DC80-U+DCFF is
// read as the raw byte it stands for (raw bytes that happen to form valid UTF-8 then read
// as that character), and any other unpaired surrogate becomes U+FFFD.
#pragma once

#include "include/KoraTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// The byte sequence at one position of a UTF-8 text. A lead byte announces its continuation
// bytes (C0-DF one, E0-EF two, F0-FF three). Valid: the sequence is well-formed UTF-8 and
// stands for Code. Otherwise the bytes there are no character, and the caller decides what
// stands in for them: Length is then the whole form when the lead byte has every
// continuation byte it announces but encodes no character (an overlong form, a surrogate, a
// value past U+10FFFF, a lead byte F5-FF), and 1 for any other byte (a continuation byte
// alone, a sequence cut short by another byte or by the end of the text).
struct TUtf8Sequence {
    size_t Length;
    bool Valid;
    uint32_t Code;  // when Valid
};
// The sequence that starts at text[at]; at < text.size().
TUtf8Sequence Utf8SequenceAt(std::string_view text, size_t at);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Reads a NUL-terminated UTF-16 text (null = empty).
std::u16string_view WideView(const char16_t* text);
std::string WideToStr(const char16_t* text);

// A new BSTR that the receiver frees; the empty text gives a valid empty BSTR.
BSTR StrToBstr(std::string_view text);
BSTR WideToBstr(std::u16string_view text);

// Stores a new BSTR into an out-argument without freeing what it held (the caller passes an
// empty variable, as the interfaces ask).
void SetOutText(BSTR* out, std::string_view text);

// Owns one BSTR (an out-argument's result) and frees it.
class TBStr {
public:
    TBStr() = default;
    explicit TBStr(BSTR b) : FValue(b) {}
    TBStr(const TBStr&) = delete;
    TBStr& operator=(const TBStr&) = delete;
    TBStr(TBStr&& o) noexcept : FValue(o.FValue) { o.FValue = nullptr; }
    ~TBStr() { SysFreeString(FValue); }

    BSTR* Put()
    {
        SysFreeString(FValue);
        FValue = nullptr;
        return &FValue;
    }
    BSTR Get() const { return FValue; }
    std::string Str() const { return WideToStr(FValue); }
    std::u16string_view View() const { return WideView(FValue); }

private:
    BSTR FValue = nullptr;
};

}  // namespace zel
