// Wide strings: conversion between the 8-bit texts used inside the system (UTF-8, this
// platform's system code page) and the UTF-16 texts that cross KORA's interfaces.
#pragma once

#include "include/KoraTypes.h"

#include <string>
#include <string_view>

namespace zel {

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
