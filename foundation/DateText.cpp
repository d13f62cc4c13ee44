/*
 * Turns TDateTime and FILETIME values into TSystemTime calendar fields, and prints such fields
 * with the system locale's short date and long time formats. DateTimeText and TimeText check the
 * record with IsValidSystemTime first and raise EConvertError through DateEncodeError when it
 * names no moment.
 */
#include "foundation/DateText.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace zel {

namespace {

constexpr int64_t MS_PER_DAY = 86400000;
constexpr uint64_t FILE_TIME_PER_DAY = 864000000000ULL;  // 100 ns steps
constexpr double FIRST_DAY = -693593;                    // 0001-01-01 as a TDateTime
constexpr double LAST_DAY = 2958465;                     // 9999-12-31

[[noreturn]] void DateEncodeError()
{
    throw EConvertError("Invalid argument to date encode");
}

TSystemTime FromDateAndMs(const QDate& date, int64_t ms)
{
    TSystemTime st{};
    st.Year = static_cast<uint16_t>(date.year());
    st.Month = static_cast<uint16_t>(date.month());
    // Qt numbers the days from Monday 1 to Sunday 7, so the remainder turns Sunday into 0 and
    // leaves the other days at 1 to 6.
    st.DayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7);  // 0 = Sunday
    st.Day = static_cast<uint16_t>(date.day());
    // ms is always below one day here, so Hour stays between 0 and 23; 3723004 ms gives
    // 01:02:03.004.
    st.Hour = static_cast<uint16_t>(ms / 3600000);
    st.Minute = static_cast<uint16_t>(ms / 60000 % 60);
    st.Second = static_cast<uint16_t>(ms / 1000 % 60);
    st.Milliseconds = static_cast<uint16_t>(ms % 1000);
    return st;
}

// The locale's long time format without its time-zone field: the moments printed here are
// plain calendar values that carry no zone.
QString LongTimeFormat()
{
    const QString fmt = QLocale::system().timeFormat(QLocale::LongFormat);
    QString out;
    bool inQuote = false;
    // Each letter t outside a quoted run is dropped and the quote marks are kept; simplified then
    // folds away the blank left before the zone, so "HH:mm:ss t" becomes "HH:mm:ss".
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c == u'\'')
            inQuote = !inQuote;
        if (!inQuote && c == u't')
            continue;
        out += c;
    }
    return out.simplified();
}

QDate ToQDate(const TSystemTime& st)
{
    return QDate(st.Year, st.Month, st.Day);
}

QTime ToQTime(const TSystemTime& st)
{
    return QTime(st.Hour, st.Minute, st.Second, st.Milliseconds);
}

}  // namespace

bool IsValidSystemTime(const TSystemTime& st)
{
    return st.Year >= 1 && st.Year <= 9999 && QDate::isValid(st.Year, st.Month, st.Day)
           && QTime::isValid(st.Hour, st.Minute, st.Second, st.Milliseconds);
}

TSystemTime DateTimeToSystemTime(TDateTime value)
{
    // The bounds are one day wider than the year range because truncation toward zero puts values
    // such as -693593.5 (0001-01-01 12:00) on the first day; a value that rounds past a year edge
    // is caught once the date is known.
    if (!std::isfinite(value) || value < FIRST_DAY - 1 || value >= LAST_DAY + 1)
        DateEncodeError();
    // The whole days give the date and the fraction's size the time of day, also for
    // values before 1899-12-30 (-1.25 is 1899-12-29 06:00).
    int64_t days = static_cast<int64_t>(value);
    int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * MS_PER_DAY);
    // A fraction that rounds to a whole day moves the date one day further from zero:
    // 0.99999999999 gives 1899-12-31 00:00:00.000.
    if (ms >= MS_PER_DAY) {
        ms -= MS_PER_DAY;
        days += value < 0 ? -1 : 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(days);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        DateEncodeError();
    return FromDateAndMs(date, ms);
}

bool FileTimeToSystemTime(uint64_t fileTime, TSystemTime& st)
{
    if (fileTime >= (1ULL << 63))
        return false;
    const QDate date = QDate(1601, 1, 1).addDays(static_cast<qint64>(fileTime / FILE_TIME_PER_DAY));
    if (!date.isValid() || date.year() > 65535)
        return false;
    // Ten thousand 100 ns steps make a millisecond, so a remainder of 36000000000 within the day
    // becomes 01:00.
    st = FromDateAndMs(date, static_cast<int64_t>(fileTime % FILE_TIME_PER_DAY / 10000));
    return true;
}

std::string DateTimeText(const TSystemTime& st)
{
    if (!IsValidSystemTime(st))
        DateEncodeError();
    const QLocale locale = QLocale::system();
    QString text = locale.toString(ToQDate(st), locale.dateFormat(QLocale::ShortFormat));
    if (st.Hour != 0 || st.Minute != 0 || st.Second != 0)
        text += u' ' + locale.toString(ToQTime(st), LongTimeFormat());
    return text.toStdString();
}

std::string TimeText(const TSystemTime& st)
{
    if (!IsValidSystemTime(st))
        DateEncodeError();
    return QLocale::system().toString(ToQTime(st), LongTimeFormat()).toStdString();
}

}  // namespace zel
