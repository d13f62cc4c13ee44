// The field quoting of the CSV table and the value holder TCsvField with its conversions.
#include "foundation/CsvDatabase.h"

#include "foundation/BIXString.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <strings.h>

namespace zel {

namespace {

// What a conversion that cannot read its text gives for AsFloat: the negative quiet NaN.
const double FLOAT_CONVERSION_FAILURE = std::bit_cast<double>(uint64_t{0xFFF8000000000000ull});

// Only spaces and tabs count as blanks; other whitespace makes the number unreadable.
std::string_view SkipLeadingBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.substr(i);
}

// A number and nothing else: leading blanks and one sign allowed.
template <class T, class Format>
bool TextToNumber(std::string_view text, T& value, Format format)
{
    // from_chars takes no '+', so one '+' is removed by hand, and a second one is refused.
    // Example: " +12" reads as 12, while "++1" and "12 " both fail because every character must be
    // used.
    text = SkipLeadingBlanks(text);
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty() || text[0] == '+')
        return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, format);
    return ec == std::errc() && ptr == end;
}

// Decimal digits with an optional sign.
bool TextToInteger(std::string_view text, int32_t& value)
{
    return TextToNumber(text, value, 10);
}

bool TextToFloat(std::string_view text, double& value)
{
    // general accepts fixed and exponent forms such as "1e3" (giving 1000).
    return TextToNumber(text, value, std::chars_format::general);
}

bool FloatToInteger(double value, int32_t& result)
{
    if (!std::isfinite(value))
        return false;
    // nearbyint rounds in the current rounding mode; under the default mode, 2.5 gives 2 and 3.5
    // gives 4. NaN, infinities and results outside the int32 range fail.
    const double rounded = std::nearbyint(value);
    if (rounded < INT32_MIN || rounded > INT32_MAX)
        return false;
    result = static_cast<int32_t>(rounded);
    return true;
}

}  // namespace

// Example: ab stays ab, a b becomes "a b", and a"b becomes "a""b". Bytes of 0x80 and above alone
// never cause quoting.
std::string QuoteCsvValue(std::string_view text, char sep)
{
    if (text.empty())
        return "\"\"";
    bool needed = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte is quoted like any control character: left bare it would hide
        // whatever follows it, a separator included.
        if (c <= 0x20 || ch == '"' || ch == sep) {
            needed = true;
            break;
        }
    }
    if (!needed)
        return std::string(text);
    std::string quoted = "\"";
    for (const char ch : text) {
        quoted += ch;
        if (ch == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::string UnquoteCsvValue(std::string_view text, char sep)
{
    return UnquoteStr(text, sep);
}

TValue TCsvField::GetValue() const
{
    // Only 8-bit texts are stored quoted (see SetValue), so only they are unquoted on the way out.
    if (Value.Kind() == TValue::vkString)
        return UnquoteCsvValue(Value.Str(), Separator);
    return Value;
}

void TCsvField::SetValue(const TValue& value)
{
    if (value.Kind() == TValue::vkString)
        Value = QuoteCsvValue(value.Str(), Separator);
    else
        Value = value;
}

std::string TCsvField::AsString() const
{
    const std::string text = GetValue().TextForm();
    // The text form of a zero date-time value stands for "no value".
    if (text == " 0.00000000000000E+0000")
        return {};
    return text;
}

int32_t TCsvField::AsInteger() const
{
    const TValue value = GetValue();
    int32_t result = 0;
    switch (value.Kind()) {
    case TValue::vkNull: return 0;
    case TValue::vkInteger:
        // A value outside the int32 range gives 0 rather than a truncated number.
        return value.Int() < INT32_MIN || value.Int() > INT32_MAX ? 0 : static_cast<int32_t>(value.Int());
    case TValue::vkBoolean: return value.Bool() ? 1 : 0;
    case TValue::vkFloat: return FloatToInteger(value.Float(), result) ? result : 0;
    case TValue::vkString:
    // An unreadable text gives 0, so "abc" cannot be told apart from "0" here.
    case TValue::vkWideString: return TextToInteger(value.TextForm(), result) ? result : 0;
    }
    return 0;
}

double TCsvField::AsFloat() const
{
    const TValue value = GetValue();
    switch (value.Kind()) {
    case TValue::vkNull: return 0.0;
    case TValue::vkInteger: return static_cast<double>(value.Int());
    case TValue::vkBoolean: return value.Bool() ? 1.0 : 0.0;
    case TValue::vkFloat: return value.Float();
    case TValue::vkString:
    case TValue::vkWideString: {
        const std::string text = value.TextForm();
        // An empty text gives 0.0. Unreadable text gives the NaN constant, which callers can
        // detect with isnan.
        if (text.empty())
            return 0.0;
        double result = 0;
        return TextToFloat(text, result) ? result : FLOAT_CONVERSION_FAILURE;
    }
    }
    return 0.0;
}

bool TCsvField::AsBoolean() const
{
    const TValue value = GetValue();
    switch (value.Kind()) {
    case TValue::vkNull: return false;
    case TValue::vkInteger: return value.Int() != 0;
    case TValue::vkBoolean: return value.Bool();
    case TValue::vkFloat: return value.Float() != 0.0;
    case TValue::vkString:
    case TValue::vkWideString: {
        const std::string text = value.TextForm();
        // "True" matches in any letter case; "False" has no case of its own and reaches false
        // through the failed number reads. Example: "2" gives true, "0.0" gives false, and "nan"
        // gives false.
        if (strcasecmp(text.c_str(), "True") == 0)
            return true;
        int32_t number = 0;
        double real = 0;
        if (TextToInteger(text, number))
            return number != 0;
        if (TextToFloat(text, real))
            return !std::isnan(real) && real != 0.0;
        return false;
    }
    }
    return false;
}

}  // namespace zel
