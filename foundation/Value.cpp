/*
 * Turns a TValue into text. FloatToText writes a double in the general form with 15 significant
 * digits, then rewrites the exponent. TextForm picks the form by the value's kind, and converts
 * wide text to UTF-8.
 */
#include "foundation/Value.h"

#include "platform/WideString.h"

#include <cmath>
#include <cstdio>

namespace zel {

std::string FloatToText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // "%.15G" uses the exponent form only when the exponent is below -4 or at least 15. For
    // example, 1e20 comes out as "1E+20", which the loop below shortens.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    // The exponent is written without "+" and without leading zeros: 1E20, 1E-5.
    std::string text;
    const char* p = buffer;
    for (; *p && *p != 'E'; ++p)
        text += *p;
    if (*p == 'E') {
        text += *p++;
        if (*p == '-')
            text += *p;
        if (*p == '+' || *p == '-')
            ++p;
        // The p[1] test stops on the last character, so an exponent made only of zeros still keeps
        // one digit.
        while (*p == '0' && p[1])
            ++p;
        for (; *p; ++p)
            text += *p;
    }
    return text;
}

std::string TValue::TextForm() const
{
    switch (Kind()) {
    case vkNull: return {};
    case vkString: return Str();
    case vkWideString: return Utf16ToUtf8(WideStr());
    case vkInteger: return std::to_string(Int());
    case vkBoolean: return Bool() ? "True" : "False";
    case vkFloat: return FloatToText(Float());
    }
    return {};
}

}  // namespace zel
