// The local wall-clock time as a date-time value: days since 1899-12-30, the time of day
// being the fraction (0.5 is noon).
#pragma once

namespace zel {

using TDateTime = double;

// Now, in the local time zone.
TDateTime LocalNow();

}  // namespace zel
