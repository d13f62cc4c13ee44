#include "Value.h"

#include "WideString.h"

#include <cmath>
#include <cstdio>

namespace zel {

std::string FloatToText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string text = buffer;
    // The exponent is written without "+" and without leading zeros: 1E20, 1E-5.
    const size_t e = text.find('E');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        if (exponent[0] == '-')
            sign = "-";
        exponent.erase(0, 1);
    }
    const size_t digits = exponent.find_first_not_of('0');
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    return mantissa + "E" + sign + exponent;
}

std::string TValue::TextForm() const
{
    switch (Kind()) {
    case vkNull:
        return {};
    case vkString:
        return Str();
    case vkWideString:
        return Utf16ToUtf8(WideStr());
    case vkInteger:
        return std::to_string(Int());
    case vkBoolean:
        return Bool() ? "True" : "False";
    case vkFloat:
        return FloatToText(Float());
    }
    return {};
}

}  // namespace zel
