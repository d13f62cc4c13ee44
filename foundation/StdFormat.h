// The ordinary Format under the extended one: "%" [index ":"] ["-"] [width] ["." prec] type
// with the types d u x e f g n m p s (either case), '*' for index, width or precision, and
// %%. Hex is upper case, an integer precision is the minimum digit count, floats use the
// locale's separators. A bad specifier, wrong argument kind or missing argument raises
// EFormatError.
#pragma once

#include "foundation/BIXString.h"

namespace zel {

std::string FormatCore(std::string_view fmt, const TVarRecs& args);
template <class... A>
std::string Format(std::string_view fmt, const A&... args)
{
    return FormatCore(fmt, TVarRecs{TVarRec(args)...});
}

}  // namespace zel
