// Text functions of the system: the extended Format, separator-delimited tokens with quote
// protection, quoting, replacing, padding, escaping for display, hex texts and the packed
// version number. Texts are 8-bit (UTF-8) strings with 1-based positions; 0 = not found.
#pragma once

#include "platform/LocalTime.h"  // TDateTime, the values %r0 prints

#include <bitset>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The conversion error of the platform (bad hex text, date out of range, ...).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The format error of the ordinary Format (unknown specifier, wrong or missing argument).
class EFormatError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

// A calendar record as %r2 expects behind its pointer argument (16 bytes).
struct TSystemTime {
    uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};

// One entry of an open argument list: its kind and its value.
struct TVarRec {
    enum TKind { vtInteger, vtInt64, vtBoolean, vtChar, vtExtended, vtString, vtPointer };

    TKind Kind;
    int64_t Int = 0;            // vtInteger (32-bit value), vtInt64, vtBoolean (0/1), vtChar
    double Float = 0;           // vtExtended
    const void* Ptr = nullptr;  // vtPointer
    std::string Str;            // vtString

    TVarRec(int v) : Kind(vtInteger), Int(v) {}
    TVarRec(unsigned v) : Kind(vtInteger), Int(static_cast<int32_t>(v)) {}
    TVarRec(long v) : Kind(vtInt64), Int(v) {}
    TVarRec(long long v) : Kind(vtInt64), Int(v) {}
    TVarRec(unsigned long v) : Kind(vtInt64), Int(static_cast<int64_t>(v)) {}
    TVarRec(unsigned long long v) : Kind(vtInt64), Int(static_cast<int64_t>(v)) {}
    TVarRec(bool v) : Kind(vtBoolean), Int(v ? 1 : 0) {}
    TVarRec(char v) : Kind(vtChar), Int(static_cast<unsigned char>(v)) {}
    TVarRec(double v) : Kind(vtExtended), Float(v) {}
    TVarRec(const char* v) : Kind(vtString), Str(v ? v : "") {}
    TVarRec(const std::string& v) : Kind(vtString), Str(v) {}
    TVarRec(std::string_view v) : Kind(vtString), Str(v) {}
    TVarRec(const void* v) : Kind(vtPointer), Ptr(v) {}
};

using TVarRecs = std::vector<TVarRec>;

// "true" or "false".
std::string BoolToText(bool value);

// The extended Format: the ordinary Format (%d %u %x %s %f %p %e %g %n
// %m %%, precision and width, upper-case hex) plus %b, %r0, %r1, %r2, %r4 and the escapes
// \n, \t and \ddd. Raises EFormatError / EConvertError as the ordinary Format does.
std::string FormatExCore(std::string_view fmt, const TVarRecs& args);
template <class... A>
std::string FormatEx(std::string_view fmt, const A&... args)
{
    return FormatExCore(fmt, TVarRecs{TVarRec(args)...});
}

int SeparatorPos(std::string_view text, char sep, int n, bool quoted, char quoteChar = '"');
int TokenCount(char sep, std::string_view line, bool quoted);
std::string GetToken(char sep, std::string_view line, int n, bool quoted);
void SetToken(char sep, std::string& line, std::string_view token, int n, bool quoted);
void GetTokenBounds(std::string& line, char sep, int n, bool quoted, int& start, int& end);
std::string QuoteStr(std::string_view text, char sep, bool forced);
std::string UnquoteStr(std::string_view text, char sep);
void ReplaceAll(std::string_view oldText, std::string_view newText, std::string& text, int start = 1);
std::string PadLeftStr(std::string_view text, int len, std::string_view fill);
std::string RepeatChar(char ch, int count);

using TCharSet = std::bitset<256>;
// An empty set means the default set (control characters, quotes, & ^ ` { } and 127-255).
std::string EscapeCtrlChars(std::string_view text, const TCharSet& chars = TCharSet());

int32_t HexStrToInt(std::string_view text, bool swap);
int32_t HexStrToIntDef(std::string_view text, int32_t def, bool swap);
void SwapBytes(uint8_t& a, uint8_t& b);
int64_t VersionToNumber(std::string_view text);
std::string VersionToStr(int64_t value);
int32_t LeadingNumber(std::string_view text);

// The lines of a text whose lines end in LF or CR LF, each as its 0-based start and its
// length without the line end; a line end at the text's end starts no further line.
struct TLineSpan {
    size_t Start;
    size_t Length;
};
std::vector<TLineSpan> LineSpans(std::string_view text);
std::vector<TLineSpan> LineSpans(std::u16string_view text);
// The same lines as texts.
std::vector<std::string> TextLines(std::string_view text);

}  // namespace zel
