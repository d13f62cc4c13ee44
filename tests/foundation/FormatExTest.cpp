// The extended Format: the ordinary conventions it relies on, its own specifiers, the
// escapes, and its errors on bad formats and argument lists.
#include "foundation/BIXString.h"
#include "foundation/StdFormat.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

#include <random>

using namespace zel;

namespace {

// Tests build expected text from the system locale, so they hold whatever decimal point the
// machine uses.
std::string Dp()
{
    return QLocale::system().decimalPoint().toStdString();
}

// The short date form of the system locale, the same form the %r specifiers print for the date
// part.
std::string LocaleDate(int y, int m, int d)
{
    const QLocale l = QLocale::system();
    return l.toString(QDate(y, m, d), l.dateFormat(QLocale::ShortFormat)).toStdString();
}

// The locale's long time; the moments printed carry no time zone, so its zone field is left out.
std::string LocaleTime(int h, int m, int s)
{
    const QLocale l = QLocale::system();
    // Removes every 't' from the pattern and then collapses the spaces that removal leaves behind.
    return l.toString(QTime(h, m, s), l.timeFormat(QLocale::LongFormat).remove(u't').simplified()).toStdString();
}

bool StartsWith(const std::string& text, const std::string& head)
{
    // A text shorter than head compares unequal here, so it yields false instead of reading past
    // its end.
    return text.compare(0, head.size(), head) == 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// 36000000000 of these units add four hours at the %r4 check, so one unit is 100 ns.
constexpr uint64_t FILE_TIME_2008_03_01_NOON = 128488464000000000ULL;
constexpr uint64_t FILE_TIME_YEAR_10000 = 2650467744000000000ULL;
// A day count from 1899-12-30 (1.0 gives 12-31 below), with the time of day as the fraction.
constexpr double DATE_TIME_2008_03_01 = 39508;

// One table row; expected is left empty in the rows that must throw.
struct FormatCase {
    std::string fmt;
    TVarRecs args;
    std::string expected;
};

}  // namespace

TEST(FormatEx, OrdinaryConventions)
{
    // In "%1:s %0:s %s" an indexed specifier moves the position, so the plain %s takes the
    // argument after index 0, giving "b". Rounding is half away from zero: 0.125 becomes 0.13 and
    // 0.5 becomes 1. %e keeps 15 significant digits and a three-digit exponent.
    const FormatCase cases[] = {
        {"%d|%D", {42, -42}, "42|-42"},
        {"%x %X %.8x %0.8x", {255, 255, 255, 255}, "FF FF 000000FF 000000FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%u %u", {-1, int64_t(-1)}, "4294967295 18446744073709551615"},
        {"%.5d|%.5d|%0.2d|%.0d", {42, -42, 5, 0}, "00042|-00042|05|0"},
        {"[%2d][%10.8d][%-4d][%1d]", {5, 5, 5, 123}, "[ 5][  00000005][5   ][123]"},
        {"%d", {int64_t(INT64_MIN)}, "-9223372036854775808"},
        {"[%s][%.3s][%6s][%-6s][%s]", {"abc", "abcdef", "abc", "abc", 'z'}, "[abc][abc][   abc][abc   ][z]"},
        {"%.16s", {"192.168.177.100:12345"}, "192.168.177.100:"},
        {"%f|%.1f|%.0f|%f", {1.5, 2.26, 2.6, -0.001}, "1" + Dp() + "50|2" + Dp() + "3|3|0" + Dp() + "00"},
        {"%f", {-3.0}, "-3" + Dp() + "00"},
        {"%.2f|%.1f|%.0f|%.2f", {0.125, 2.25, 0.5, 99.996}, "0" + Dp() + "13|2" + Dp() + "3|1|100" + Dp() + "00"},
        {"%.3e|%g|%.2g",
         {9.9996, 123456789012345678.0, 0.0000015},
         "1" + Dp() + "00E+001|1" + Dp() + "23456789012346E+017|1" + Dp() + "5E-006"},
        {"%e|%.3e", {1234.5, -0.000123}, "1" + Dp() + "23450000000000E+003|-1" + Dp() + "23E-004"},
        {"%g|%g|%g|%g|%g", {1234.5, 1e20, 0.0001, 1e-6, 0.0}, "1234" + Dp() + "5|1E+020|0" + Dp() + "0001|1E-006|0"},
        {"%.3g|%g", {1234.5, 100.0}, "1" + Dp() + "23E+003|100"},
        {"%f|%e", {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}, "INF|NAN"},
        {"%p", {static_cast<const void*>(reinterpret_cast<const char*>(0x1234ab))}, "001234AB"},
        {"100%% %s", {"done"}, "100% done"},
        {"[%*d][%-*d][%.*f]", {4, 7, 3, 7, 1, 2.26}, "[   7][7  ][2" + Dp() + "3]"},
        {"%1:s %0:s %s", {"a", "b", "c"}, "b a b"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%d", {1, 2, 3}, "1"},  // surplus arguments are ignored
        {"no specifiers", {}, "no specifiers"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatExCore(c.fmt, c.args), c.expected) << c.fmt;

    // %n groups thousands with the locale's separator and keeps two decimals.
    const std::string grouped = FormatEx("%n", 1234567.891);
    EXPECT_EQ(grouped, "1" + QLocale::system().groupSeparator().toStdString() + "234"
                           + QLocale::system().groupSeparator().toStdString() + "567" + Dp() + "89");
    // The currency form depends wholly on the locale, so only a result is required.
    EXPECT_FALSE(FormatEx("%m", 12.5).empty());
    // A full 64-bit address keeps all its digits; a small one shows 8.
    EXPECT_EQ(FormatEx("%p", static_cast<const void*>(nullptr)), "00000000");
    EXPECT_EQ(Format("%d-%s", 1, "a"), "1-a");
}

TEST(FormatEx, OrdinaryErrors)
{
    // Each row raises EFormatError: a wrong argument kind, an unknown letter, a missing argument,
    // an unfinished specifier, an index past the list, a '*' given text or no value, or a width
    // too large.
    const FormatCase cases[] = {
        {"%d", {"x"}, ""},
        {"%d", {1.5}, ""},
        {"%d", {true}, ""},
        {"%s", {1}, ""},
        {"%f", {1}, ""},
        {"%x", {'c'}, ""},
        {"%p", {7}, ""},
        {"%k", {1}, ""},
        {"%d", {}, ""},
        {"%d %d", {1}, ""},
        {"abc%", {}, ""},
        {"%5", {1}, ""},
        {"%3:d", {1, 2}, ""},
        {"%*d", {"x", 1}, ""},
        {"%*d", {3}, ""},
        {"%.", {1}, ""},
        {"%99999999999d", {1}, ""},
    };
    for (const FormatCase& c : cases)
        EXPECT_THROW(FormatExCore(c.fmt, c.args), EFormatError) << c.fmt;
    // The message quotes the specifier that failed; FAIL is reached only if nothing was thrown.
    try {
        FormatEx("value %d", "text");
        FAIL();
    } catch (const EFormatError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
    try {
        FormatEx("%s and %s", "one");
        FAIL();
    } catch (const EFormatError& e) {
        EXPECT_STREQ(e.what(), "No argument for format '%s'");
    }
}

TEST(FormatEx, BooleansAreTakenOutBeforeTheOrdinaryFormat)
{
    // 256 has a low byte of 0 and so prints false, while 257 and 'a' print true. The "\\n" in the
    // first row shows that escapes still act after %b is replaced.
    const FormatCase cases[] = {
        {"Is Admin . . . . .: %b\\n", {true}, "Is Admin . . . . .: true\r\n"},
        {"%d %b %s", {7, false, "x"}, "7 false x"},
        {"%b%b", {true, false}, "truefalse"},
        {"%b %b %b", {256, 257, 'a'}, "false true true"},  // only the low byte counts
        {"%5s|%b|%x", {"ab", true, 255}, "   ab|true|FF"},
        {"%%b", {}, "%b"},  // the character after '%' is never a '%' itself
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatExCore(c.fmt, c.args), c.expected) << c.fmt;
    EXPECT_THROW(FormatEx("%B", true), EFormatError);  // the own letters are lower case only
    EXPECT_EQ(BoolToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");

    // The booleans come out of a working copy, so the argument at index 1 keeps its boolean kind.
    TVarRecs args{1, true, "s"};
    FormatExCore("%d %b %s", args);
    ASSERT_EQ(args.size(), 3u);  // the caller's list is left alone
    EXPECT_EQ(args[1].Kind, TVarRec::vtBoolean);
}

TEST(FormatEx, OwnSpecifierBeyondTheListRaises)
{
    // "%%" and '*' count as arguments for the own specifiers, so these point past the list.
    const FormatCase cases[] = {
        {"%b", {}, ""}, {"%% %b", {true}, ""}, {"%*d %*d %b", {3, 1}, ""}, {"%d %d %r2", {1}, ""}, {"%r4", {}, ""},
    };
    for (const FormatCase& c : cases)
        EXPECT_THROW(FormatExCore(c.fmt, c.args), EFormatError) << c.fmt;
}

// An out-of-range or NaN day count raises EConvertError; an argument of the wrong kind raises
// EFormatError. For example, 3.0e6 days is about 8200 years past 1899, which is beyond 9999.
TEST(FormatEx, DateForms)
{
    const std::string date = LocaleDate(2008, 3, 1);
    const std::string r0 = FormatEx("%r0", DATE_TIME_2008_03_01 + 0.5);
    EXPECT_EQ(r0, date + " " + LocaleTime(12, 0, 0));
    EXPECT_FALSE(Contains(r0, "UTC")) << r0;
    EXPECT_EQ(FormatEx("%r0", DATE_TIME_2008_03_01), date);  // no time part at midnight
    // -1.25 is day -1, 1899-12-29, and its fraction .25 is 06:00; the fraction counts forward from
    // midnight even for a negative count.
    EXPECT_EQ(FormatEx("%r0", -1.25), LocaleDate(1899, 12, 29) + " " + LocaleTime(6, 0, 0));
    EXPECT_EQ(FormatEx("%r0", 1.0 - 1e-10), LocaleDate(1899, 12, 31));  // rounds up to midnight
    EXPECT_THROW(FormatEx("%r0", 3.0e6), EConvertError);
    EXPECT_THROW(FormatEx("%r0", std::numeric_limits<double>::quiet_NaN()), EConvertError);
    EXPECT_THROW(FormatEx("%r0", 5), EFormatError);

    // %r1 takes a 64-bit count either as a value or through a pointer, and must match r0. The last
    // unit before year 10000 still prints 9999-12-31.
    EXPECT_EQ(FormatEx("%r1", FILE_TIME_2008_03_01_NOON), r0);
    const uint64_t stored = FILE_TIME_2008_03_01_NOON;
    EXPECT_EQ(FormatEx("%r1", static_cast<const void*>(&stored)), r0);
    EXPECT_TRUE(StartsWith(FormatEx("%r1", FILE_TIME_YEAR_10000 - 1), LocaleDate(9999, 12, 31)));
    EXPECT_THROW(FormatEx("%r1", FILE_TIME_YEAR_10000), EConvertError);
    EXPECT_THROW(FormatEx("%r1", uint64_t(1) << 63), EConvertError);  // names no moment at all
    EXPECT_THROW(FormatEx("%r1", static_cast<const void*>(nullptr)), EConvertError);

    // The result equals r0, so the fourth field is the day (1) and the fifth the hour (12).
    TSystemTime st{2008, 3, 6, 1, 12, 0, 0, 0};
    EXPECT_EQ(FormatEx("%r2", static_cast<const void*>(&st)), r0);
    EXPECT_EQ(FormatEx("%r2", 5), "???");
    EXPECT_EQ(FormatEx("%r2", static_cast<const void*>(nullptr)), "???");
    TSystemTime bad{2008, 13, 0, 1, 12, 0, 0, 0};
    EXPECT_EQ(FormatEx("%r2", static_cast<const void*>(&bad)), "???");

    // Noon plus four hours is 16:00; the extra 50000 units are 5 ms, below the seconds the long
    // time shows.
    EXPECT_EQ(FormatEx("%r4", FILE_TIME_2008_03_01_NOON + 4 * 36000000000ULL + 50000), LocaleTime(16, 0, 0));
    EXPECT_EQ(FormatEx("%r4", 5), "???");  // not a 64-bit integer
    EXPECT_EQ(FormatEx("%r4", uint64_t(1) << 63), "???");
    EXPECT_EQ(FormatEx("%r4", FILE_TIME_YEAR_10000), "???");

    EXPECT_THROW(FormatEx("%r3", 1), EFormatError);  // left to the ordinary Format
    EXPECT_THROW(FormatEx("%r", 1), EFormatError);
    // Own and ordinary specifiers mix in one format, each taking its argument in turn.
    EXPECT_EQ(FormatEx("%d: %r2 (%s)", 3, static_cast<const void*>(&st), "ok"), "3: " + r0 + " (ok)");
}

TEST(FormatEx, Escapes)
{
    // An escape is a backslash and three decimal digits up to 255; "\\256", the two-digit "\\12"
    // and a trailing backslash are left as they stand. "\\t" gives a tab and "\\n" gives CR LF.
    const FormatCase cases[] = {
        {"a\\tb\\nc", {}, "a\tb\r\nc"},
        {"\\t\\n", {}, "\t\r\n"},
        {"\\065 \\0651", {}, "A A1"},
        {"\\0651", {}, "\\0651"},
        {"\\256 \\12 end\\", {}, "\\256 \\12 end\\"},
        {"\\000|", {}, std::string("\0|", 2)},
        {"\\\\n", {}, "\\\\n"},            // a backslash's successor never starts an escape
        {"\\\\n \\n", {}, "\\\r\n \r\n"},  // unless the pair is replaced elsewhere
        {"\\x \\", {}, "\\x \\"},
        {"%s", {"C:\\new\\tables"}, "C:\r\new\tables"},  // escapes also act on arguments
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatExCore(c.fmt, c.args), c.expected) << c.fmt;
}

// Random formats and argument lists: a result or a conversion error, never a read outside
// the list (the sanitizer build checks that).
TEST(FormatEx, RandomFormatsNeverReadOutsideTheList)
{
    // The fixed seed makes every run draw the same 20000 formats.
    std::mt19937 rng(777);
    // '%', 'b', 'r' and the backslash appear more than once, so specifiers and escapes come up
    // more often.
    const std::string alphabet = "%%%%bbrr01234dsxfpgumn*:.-9\\\\nt a";
    const uint64_t buffer[2] = {FILE_TIME_2008_03_01_NOON, 0};
    for (int round = 0; round < 20000; ++round) {
        // Formats are 0 to 11 characters long, with 0 to 3 arguments.
        std::string fmt(rng() % 12, ' ');
        for (char& c : fmt)
            c = alphabet[rng() % alphabet.size()];
        TVarRecs args;
        for (unsigned n = rng() % 4; n > 0; --n) {
            switch (rng() % 7) {
            case 0: args.emplace_back(static_cast<int>(rng() % 100)); break;
            // Shifting by 20 gives values past 32 bits, so the 64-bit kind is exercised.
            case 1: args.emplace_back(static_cast<int64_t>(rng()) << 20); break;
            case 2: args.emplace_back(rng() % 2 == 0); break;
            case 3: args.emplace_back(1.5 * (rng() % 1000)); break;
            case 4: args.emplace_back("text"); break;
            // A pointer to a valid count, or null, gives the pointer forms of %r1 and %r2 both
            // cases.
            case 5: args.emplace_back(static_cast<const void*>(rng() % 2 ? buffer : nullptr)); break;
            default: args.emplace_back('c'); break;
            }
        }
        // An EConvertError, as from an out-of-range date, is an allowed outcome and is swallowed.
        try {
            (void)FormatExCore(fmt, args);
        } catch (const EConvertError&) {
        }
    }
}
