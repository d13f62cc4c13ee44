// Date and time texts in this platform's locale formats (short date, long time) and the
// conversions of the three date-time kinds the extended Format prints.
#pragma once

#include "foundation/BIXString.h"

#include <cstdint>
#include <string>

namespace zel {

// True when the record names a real moment between the years 1 and 9999.
bool IsValidSystemTime(const TSystemTime& st);

// Calendar fields of a TDateTime; raises EConvertError outside the years 1 to 9999.
TSystemTime DateTimeToSystemTime(TDateTime value);

// Calendar fields of a FILETIME (100 ns steps since 1601-01-01, no time-zone shift);
// false for values at or above 2^63, which name no moment.
bool FileTimeToSystemTime(uint64_t fileTime, TSystemTime& st);

// The short date, then a blank and the long time unless hour, minute and second are all 0.
// Raises EConvertError for a record that IsValidSystemTime rejects.
std::string DateTimeText(const TSystemTime& st);
// The long time alone.
std::string TimeText(const TSystemTime& st);

}  // namespace zel
