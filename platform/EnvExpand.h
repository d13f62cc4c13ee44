// Expansion of %NAME% environment references. Names are looked up without regard to case;
// "temp" and "tmp" fall back to TMPDIR, then to /tmp, so "%temp%" always names a folder.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// One pass over the text: every %NAME% whose variable is defined becomes its value; an
// undefined reference is left as it stands and the scan goes on at its closing '%'.
std::string ExpandEnvironment(std::string_view text);

// The value of one variable by the rule above; false when it is not defined.
bool LookupEnvironment(std::string_view name, std::string& value);

// The temporary folder: the expansion of "%temp%".
std::string TempFolder();

}  // namespace zel
