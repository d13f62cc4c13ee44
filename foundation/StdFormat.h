// The ordinary Format under the extended one: "%" [index ":"] ["-"] [width] ["." prec] type
// with the types d u x e f g n m p s (either case), '*' for index, width or precision, and
// %%. Hex is upper case, an integer precision is the minimum digit count, floats use the
// locale's separators. A bad specifier, wrong argument kind or missing argument raises
// EFormatError.
#pragma once

#include "foundation/BIXString.h"

namespace zel {

std::string FormatCore(std::string_view fmt, const TVarRecs& args);

// The format errors, raised for spec as written: a specifier that is not valid or does not
// fit its argument, and one without an argument. The extended Format raises them too.
[[noreturn]] void RaiseInvalidFormat(std::string_view spec);
[[noreturn]] void RaiseMissingArgument(std::string_view spec);

template <class... A>
std::string Format(std::string_view fmt, const A&... args)
{
    return FormatCore(fmt, TVarRecs{TVarRec(args)...});
}

}  // namespace zel
