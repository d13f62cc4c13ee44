#include "platform/WideString.h"

namespace zel {

namespace {

// A byte that is not part of valid UTF-8 travels as an unpaired low surrogate of its own
// (U+DC80 to U+DCFF). Decoding valid UTF-8 never yields an unpaired surrogate, so such a
// unit can only stand for a raw byte, and the byte comes back unchanged.
constexpr char16_t kRawByteBase = 0xDC00;

bool IsRawByteUnit(uint32_t unit)
{
    return unit >= kRawByteBase + 0x80 && unit <= kRawByteBase + 0xFF;
}

// The length of the valid UTF-8 sequence at text[i] and its code point; 0 when the byte
// there does not start one.
size_t DecodeSequence(std::string_view text, size_t i, uint32_t& cp)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    if (text.size() - i <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t length = DecodeSequence(text, i, cp);
        if (length == 0) {
            out.push_back(static_cast<char16_t>(kRawByteBase + static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsRawByteUnit(cp)) {
            out.push_back(static_cast<char>(cp & 0xFF));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // any other unpaired surrogate has no 8-bit form
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string_view WideView(const char16_t* text)
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

std::string WideToStr(const char16_t* text)
{
    return Utf16ToUtf8(WideView(text));
}

BSTR WideToBstr(std::u16string_view text)
{
    return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

BSTR StrToBstr(std::string_view text)
{
    return WideToBstr(Utf8ToUtf16(text));
}

void SetOutText(BSTR* out, std::string_view text)
{
    if (!out)
        return;
    *out = nullptr;
    *out = StrToBstr(text);
}

}  // namespace zel
