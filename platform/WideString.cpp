/*
 * Converts between UTF-8 and UTF-16 one sequence at a time and wraps the results as BSTRs.
 * Utf8SequenceAt decodes the sequence at one position. Utf8ToUtf16 walks the text with it, writing
 * a surrogate pair for code points above U+FFFF and one raw-byte unit for each byte of an invalid
 * sequence. Utf16ToUtf8 reverses this, joining pairs, restoring raw bytes and encoding through
 * AppendUtf8. The BSTR helpers only chain these conversions, and no state is shared between calls.
 */
#include "platform/WideString.h"

namespace zel {

namespace {

// A byte that is not part of valid UTF-8 travels as an unpaired low surrogate of its own
// (U+DC80 to U+DCFF). Decoding valid UTF-8 never yields an unpaired surrogate, so such a
// unit can only stand for a raw byte, and the byte comes back unchanged.
constexpr char16_t RAW_BYTE_BASE = 0xDC00;

// Only U+DC80 to U+DCFF: a byte below 0x80 is always valid UTF-8 and never travels as a raw unit.
bool IsRawByteUnit(uint32_t unit)
{
    return unit >= RAW_BYTE_BASE + 0x80 && unit <= RAW_BYTE_BASE + 0xFF;
}

// Writes one to four bytes by the size of cp; example: U+20AC gives E2 82 AC.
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

TUtf8Sequence Utf8SequenceAt(std::string_view text, size_t at)
{
    // byte(k) does no bounds check; the length test below ensures that every continuation byte
    // read lies inside the text.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, true, lead};
    // A lead byte 80-BF is a continuation byte alone and gets length 1, so it is refused at once.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || text.size() - at < length)
        return {1, false, 0};
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return {1, false, 0};
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // Indexed by length. Example: C0 80 decodes to 0, below 0x80, so it is invalid with Length 2.
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
    const bool valid =
        lead <= 0xF4 && code >= SMALLEST[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    return {length, valid, valid ? code : 0};
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const TUtf8Sequence sequence = Utf8SequenceAt(text, i);
        if (!sequence.Valid) {
            // Each byte of a refused sequence becomes its own unit, so ED A0 80 (a surrogate form)
            // gives three units.
            for (const size_t end = i + sequence.Length; i < end; ++i)
                out.push_back(static_cast<char16_t>(RAW_BYTE_BASE + static_cast<unsigned char>(text[i])));
            continue;
        }
        uint32_t cp = sequence.Code;
        // Example: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += sequence.Length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // Pairing is tried first, so a high surrogate followed by U+DC80 joins into one character
        // rather than leaving a raw byte.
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
    // The length is passed, so the BSTR keeps every unit, NUL units inside the text included.
    return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

BSTR StrToBstr(std::string_view text)
{
    return WideToBstr(Utf8ToUtf16(text));
}

void SetOutText(BSTR* out, std::string_view text)
{
    // *out is nulled before the conversion, so it holds no stale value if StrToBstr throws.
    if (!out)
        return;
    *out = nullptr;
    *out = StrToBstr(text);
}

}  // namespace zel
