/*
 * Builds text from a format string and a list of typed argument records, printf-like but with
 * argument indexes. TFormatter walks the format once: it copies literal text, turns %% into %, and
 * parses each specifier into a TSpec, which Text converts from the next argument and Pad widens to
 * its width. A floating value first becomes a TDecimal, whose digits RoundDigits rounds before the
 * fixed, scientific or general writer lays them out with the system locale's separators. A bad
 * specifier or a missing argument raises EFormatError.
 */
#include "foundation/StdFormat.h"

#include <QLocale>

#include <charconv>
#include <climits>
#include <cmath>

namespace zel {

namespace {

constexpr int MAX_FLOAT_DIGITS = 18;

struct TSpec {
    std::string_view Text;  // the specifier as written, for error messages
    bool Left = false;
    // -1 means no width or precision was given.
    int Width = -1;
    int Prec = -1;
    char Type = 0;  // upper case
};

std::string DecimalPoint()
{
    return QLocale::system().decimalPoint().toStdString();
}

std::string GroupSeparator()
{
    return QLocale::system().groupSeparator().toStdString();
}

// to_chars writes lower-case letters for bases above ten; they are raised to upper case, so 255 in
// base 16 gives "FF".
template <class T>
std::string IntegerText(T value, int base)
{
    char buf[72];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, base);
    std::string text(buf, r.ptr);
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Digits of an unsigned magnitude, brought to at least prec digits with leading zeros.
std::string MinDigits(std::string digits, int prec)
{
    // A precision of -1, or one no larger than the digit count, leaves the digits as they are; "7"
    // with 3 gives "007".
    if (prec > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    return digits;
}

std::string SpecialFloat(double v)
{
    if (std::isnan(v))
        return "NAN";
    return v < 0 ? "-INF" : "INF";
}

std::string Grouped(std::string_view digits)
{
    const std::string sep = GroupSeparator();
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit whose count of following digits is a multiple of
        // three: "1234567" gives 1,234,567 with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

// The decimal digits of a finite value's magnitude: value = 0.Digits * 10^Exp, no leading
// zeros, empty for zero. 17 significant digits name every double.
struct TDecimal {
    std::string Digits;
    int Exp = 0;
};

TDecimal ToDecimal(double v)
{
    TDecimal d;
    if (v == 0)
        return d;
    char buf[64];
    // Scientific form with 16 decimals gives 17 significant digits: 123.4 is written
    // 1.2340000000000000e+02, which yields Digits "1234" once the trailing zeros go, and Exp 3
    // after the increment below.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 16);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            d.Digits += c;
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp[0] == '+')
        exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), d.Exp);
    ++d.Exp;
    while (!d.Digits.empty() && d.Digits.back() == '0')
        d.Digits.pop_back();
    return d;
}

// Keeps `keep` digits, rounding half away from zero on the decimal digits (0.125 to two
// decimals is 0.13), as the formats expect rather than the binary tie rule.
void RoundDigits(TDecimal& d, int keep)
{
    // A negative keep drops every digit and gives zero; keep 0 still looks at the first digit, so
    // 0.5 (Digits "5", Exp 0) becomes Digits "1", Exp 1.
    if (keep >= static_cast<int>(d.Digits.size()))
        return;
    const bool up = keep >= 0 && d.Digits[static_cast<size_t>(keep)] >= '5';
    d.Digits.resize(static_cast<size_t>(std::max(keep, 0)));
    if (up) {
        size_t i = d.Digits.size();
        // A carry runs through nines: 9.96 kept to two digits turns "99" into "00", then a leading
        // 1 with Exp raised from 1 to 2 gives 10.
        while (i > 0 && d.Digits[i - 1] == '9')
            d.Digits[--i] = '0';
        if (i == 0) {
            d.Digits.insert(0, 1, '1');
            ++d.Exp;
        } else {
            ++d.Digits[i - 1];
        }
    }
    while (!d.Digits.empty() && d.Digits.back() == '0')
        d.Digits.pop_back();
    if (d.Digits.empty())
        d.Exp = 0;
}

char DigitAt(const TDecimal& d, int index)
{
    return index >= 0 && index < static_cast<int>(d.Digits.size()) ? d.Digits[static_cast<size_t>(index)] : '0';
}

std::string FixedText(double v, int decimals, bool grouped)
{
    TDecimal d = ToDecimal(v);
    // Exp + decimals digits reach the last decimal asked for: 0.05 with one decimal keeps 0
    // digits, rounds up to Digits "1", Exp 0, and prints 0.1.
    RoundDigits(d, d.Exp + decimals);
    std::string whole;
    for (int i = 0; i < d.Exp; ++i)
        whole += DigitAt(d, i);
    if (whole.empty())
        whole = "0";
    // There is no minus for a value that rounded to zero or for -0.0, so -0.001 with two decimals
    // prints 0.00.
    std::string out = std::signbit(v) && !d.Digits.empty() ? "-" : "";
    out += grouped ? Grouped(whole) : whole;
    if (decimals > 0) {
        out += DecimalPoint();
        for (int i = 0; i < decimals; ++i)
            out += DigitAt(d, d.Exp + i);
    }
    return out;
}

std::string ExponentText(int exponent)
{
    std::string out = exponent < 0 ? "E-" : "E+";
    return out + MinDigits(std::to_string(std::abs(exponent)), 3);
}

// d.ddd with the digits given, then the exponent.
std::string MantissaText(const TDecimal& d, int digits)
{
    std::string out(1, DigitAt(d, 0));
    if (digits > 1) {
        out += DecimalPoint();
        for (int i = 1; i < digits; ++i)
            out += DigitAt(d, i);
    }
    // The point sits after the first digit, so the printed exponent is Exp - 1; zero prints E+000.
    return out + ExponentText(d.Digits.empty() ? 0 : d.Exp - 1);
}

std::string ScientificText(double v, int prec)
{
    TDecimal d = ToDecimal(v);
    RoundDigits(d, prec);
    // 1234.5 with precision 3 rounds to Digits "123", Exp 4, and prints 1.23E+003; DigitAt pads
    // with zeros when prec exceeds the digits kept.
    return (std::signbit(v) && !d.Digits.empty() ? "-" : "") + MantissaText(d, prec);
}

// The shorter of fixed and scientific form with prec significant digits, no trailing zeros.
std::string GeneralText(double v, int prec)
{
    TDecimal d = ToDecimal(v);
    RoundDigits(d, prec);
    if (d.Digits.empty())
        return "0";
    const std::string sign = std::signbit(v) ? "-" : "";
    const int digits = static_cast<int>(d.Digits.size());
    // Scientific form once the value reaches 10^prec or drops below 0.00001 (Exp below -4):
    // 1234567 at precision 5 is 1.2346E+006, and 0.000001 is 1E-006.
    if (d.Exp > prec || d.Exp < -4)
        return sign + MantissaText(d, digits);
    std::string out = sign;
    if (d.Exp <= 0)
        return out + "0" + DecimalPoint() + std::string(static_cast<size_t>(-d.Exp), '0') + d.Digits;
    for (int i = 0; i < d.Exp; ++i)
        out += DigitAt(d, i);
    if (digits > d.Exp)
        out += DecimalPoint() + d.Digits.substr(static_cast<size_t>(d.Exp));
    return out;
}

class TFormatter {
public:
    // FArgs is held by reference, so the records must outlive the formatter.
    TFormatter(std::string_view fmt, const TVarRecs& args) : FFmt(fmt), FArgs(args) {}

    std::string Run()
    {
        size_t i = 0;
        while (i < FFmt.size()) {
            const size_t pct = FFmt.find('%', i);
            if (pct == std::string_view::npos) {
                FOut.append(FFmt.substr(i));
                break;
            }
            FOut.append(FFmt.substr(i, pct - i));
            if (pct + 1 < FFmt.size() && FFmt[pct + 1] == '%') {
                FOut += '%';
                i = pct + 2;
                continue;
            }
            i = Convert(pct);
        }
        return std::move(FOut);
    }

private:
    std::string_view FFmt;
    const TVarRecs& FArgs;
    size_t FArgIndex = 0;
    std::string FOut;

    // A number or '*' at pos; '*' is only noted here and fetched by the caller.
    bool ReadNumber(size_t& pos, std::string_view spec, int& value, bool& star)
    {
        star = false;
        if (pos < FFmt.size() && FFmt[pos] == '*') {
            star = true;
            ++pos;
            return true;
        }
        // With no digit and no star, the caller treats the field as absent.
        if (pos >= FFmt.size() || FFmt[pos] < '0' || FFmt[pos] > '9')
            return false;
        int64_t v = 0;
        while (pos < FFmt.size() && FFmt[pos] >= '0' && FFmt[pos] <= '9') {
            v = v * 10 + (FFmt[pos] - '0');
            if (v > INT_MAX)
                RaiseInvalidFormat(spec);
            ++pos;
        }
        value = static_cast<int>(v);
        return true;
    }

    const TVarRec& NextArg(std::string_view spec)
    {
        if (FArgIndex >= FArgs.size())
            RaiseMissingArgument(spec);
        // FArgIndex may have been reset by an index specifier, so an argument can be used twice or
        // skipped.
        return FArgs[FArgIndex++];
    }

    int StarArg(std::string_view spec)
    {
        const TVarRec& arg = NextArg(spec);
        if ((arg.Kind != TVarRec::vtInteger && arg.Kind != TVarRec::vtInt64) || arg.Int < INT_MIN || arg.Int > INT_MAX)
            RaiseInvalidFormat(spec);
        return static_cast<int>(arg.Int);
    }

    // The specifier text from '%' to its type letter (or to the end of the format).
    std::string_view SpecText(size_t start) const
    {
        size_t end = start + 1;
        while (end < FFmt.size() && !((FFmt[end] >= 'A' && FFmt[end] <= 'Z') || (FFmt[end] >= 'a' && FFmt[end] <= 'z')))
            ++end;
        return FFmt.substr(start, end < FFmt.size() ? end - start + 1 : end - start);
    }

    size_t Convert(size_t start)
    {
        TSpec spec;
        spec.Text = SpecText(start);
        size_t pos = start + 1;
        int value = 0;
        bool star = false;
        bool have = ReadNumber(pos, spec.Text, value, star);
        // The syntax is %[index:][-][width][.prec]type. A first number followed by ':' is an
        // argument index, and later arguments follow on from it: "%1:s %s" prints the second and
        // then the third argument.
        if (have && pos < FFmt.size() && FFmt[pos] == ':') {
            const int index = star ? StarArg(spec.Text) : value;
            if (index < 0)
                RaiseMissingArgument(spec.Text);
            FArgIndex = static_cast<size_t>(index);
            ++pos;
            have = false;
        }
        // A first number not followed by ':' is already the width, so '-' is looked for only when
        // no number came first: "%-5d" and "%0:-5d" are both left-justified.
        if (!have) {
            if (pos < FFmt.size() && FFmt[pos] == '-') {
                spec.Left = true;
                ++pos;
            }
            have = ReadNumber(pos, spec.Text, value, star);
        }
        if (have) {
            spec.Width = star ? StarArg(spec.Text) : value;
            if (spec.Width < 0) {
                spec.Left = true;
                // A negative width, which can come only through '*', means left justification;
                // INT_MIN has no positive int, so it becomes INT_MAX.
                spec.Width = spec.Width == INT_MIN ? INT_MAX : -spec.Width;
            }
        }
        if (pos < FFmt.size() && FFmt[pos] == '.') {
            ++pos;
            // A '.' with no number means precision 0; a negative '*' precision counts as none.
            spec.Prec = 0;
            if (ReadNumber(pos, spec.Text, value, star))
                spec.Prec = star ? StarArg(spec.Text) : value;
            if (spec.Prec < 0)
                spec.Prec = -1;
        }
        if (pos >= FFmt.size())
            RaiseInvalidFormat(spec.Text);
        char type = FFmt[pos];
        if (type >= 'a' && type <= 'z')
            type = static_cast<char>(type - 'a' + 'A');
        spec.Type = type;
        Pad(spec, Text(spec));
        return pos + 1;
    }

    std::string Text(const TSpec& spec)
    {
        switch (spec.Type) {
        case 'D':
        case 'U':
        case 'X': return IntegerArg(spec, NextArg(spec.Text));
        case 'E':
        case 'F':
        case 'G':
        case 'N':
        case 'M': return FloatArg(spec, NextArg(spec.Text));
        case 'P': {
            const TVarRec& arg = NextArg(spec.Text);
            if (arg.Kind != TVarRec::vtPointer)
                RaiseInvalidFormat(spec.Text);
            return MinDigits(IntegerText(reinterpret_cast<uintptr_t>(arg.Ptr), 16), 8);
        }
        case 'S': {
            const TVarRec& arg = NextArg(spec.Text);
            std::string text;
            if (arg.Kind == TVarRec::vtString)
                text = arg.Str;
            else if (arg.Kind == TVarRec::vtChar)
                text = std::string(1, static_cast<char>(arg.Int));
            else
                RaiseInvalidFormat(spec.Text);
            // The precision cuts a string to that many bytes: "%.3s" of "abcdef" gives "abc".
            if (spec.Prec >= 0 && static_cast<size_t>(spec.Prec) < text.size())
                text.resize(static_cast<size_t>(spec.Prec));
            return text;
        }
        default: RaiseInvalidFormat(spec.Text);
        }
    }

    static std::string IntegerArg(const TSpec& spec, const TVarRec& arg)
    {
        const bool wide = arg.Kind == TVarRec::vtInt64;
        if (!wide && arg.Kind != TVarRec::vtInteger)
            RaiseInvalidFormat(spec.Text);
        // A 32-bit argument shows as 32 bits in %u and %x (-1 is FFFFFFFF).
        const uint64_t bits = wide ? static_cast<uint64_t>(arg.Int) : static_cast<uint32_t>(arg.Int);
        if (spec.Type == 'X')
            return MinDigits(IntegerText(bits, 16), spec.Prec);
        if (spec.Type == 'U')
            return MinDigits(IntegerText(bits, 10), spec.Prec);
        // Subtracting the unsigned value from 0 gives the magnitude even for the most negative
        // 64-bit value, whose signed negation would overflow; the precision pads the digits before
        // the sign goes on, so -7 with %.4d gives -0007.
        const uint64_t magnitude = arg.Int < 0 ? 0 - static_cast<uint64_t>(arg.Int) : static_cast<uint64_t>(arg.Int);
        return (arg.Int < 0 ? "-" : "") + MinDigits(IntegerText(magnitude, 10), spec.Prec);
    }

    static std::string FloatArg(const TSpec& spec, const TVarRec& arg)
    {
        if (arg.Kind != TVarRec::vtExtended)
            RaiseInvalidFormat(spec.Text);
        const double v = arg.Float;
        // NaN and infinities print as NAN, INF or -INF, whatever the type and precision.
        if (!std::isfinite(v))
            return SpecialFloat(v);
        const int prec = std::min(spec.Prec, MAX_FLOAT_DIGITS);
        switch (spec.Type) {
        // E and G default to 15 significant digits and take at least one; F and N default to 2
        // decimals, and N adds digit groups.
        case 'E': return ScientificText(v, prec < 0 ? 15 : std::max(prec, 1));
        case 'G': return GeneralText(v, prec < 0 ? 15 : std::max(prec, 1));
        case 'F': return FixedText(v, prec < 0 ? 2 : prec, false);
        case 'N': return FixedText(v, prec < 0 ? 2 : prec, true);
        // Only 'M' reaches here: the locale's currency text, with precision -1 when none was
        // given, which Qt takes as the locale's own number of decimals.
        default: return QLocale::system().toCurrencyString(v, QString(), prec).toStdString();
        }
    }

    void Pad(const TSpec& spec, const std::string& text)
    {
        // Width pads with blanks and never cuts: a text as wide as the width or wider is written
        // whole.
        const size_t width = spec.Width > 0 ? static_cast<size_t>(spec.Width) : 0;
        const size_t fill = width > text.size() ? width - text.size() : 0;
        if (!spec.Left)
            FOut.append(fill, ' ');
        FOut += text;
        if (spec.Left)
            FOut.append(fill, ' ');
    }
};

}  // namespace

void RaiseInvalidFormat(std::string_view spec)
{
    throw EFormatError("Format '" + std::string(spec) + "' invalid or incompatible with argument");
}

void RaiseMissingArgument(std::string_view spec)
{
    throw EFormatError("No argument for format '" + std::string(spec) + "'");
}

std::string FormatCore(std::string_view fmt, const TVarRecs& args)
{
    return TFormatter(fmt, args).Run();
}

}  // namespace zel
