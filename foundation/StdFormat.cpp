#include "StdFormat.h"

#include <QLocale>

#include <charconv>
#include <climits>
#include <cmath>

namespace zel {

namespace {

constexpr int kMaxFloatDigits = 18;

struct TSpec {
    std::string_view Text;  // the specifier as written, for error messages
    bool Left = false;
    int Width = -1;
    int Prec = -1;
    char Type = 0;  // upper case
};

[[noreturn]] void InvalidFormat(std::string_view spec)
{
    throw EFormatError("Format '" + std::string(spec) + "' invalid or incompatible with argument");
}

[[noreturn]] void MissingArgument(std::string_view spec)
{
    throw EFormatError("No argument for format '" + std::string(spec) + "'");
}

std::string DecimalPoint()
{
    return QLocale::system().decimalPoint().toStdString();
}

std::string GroupSeparator()
{
    return QLocale::system().groupSeparator().toStdString();
}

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
    if (prec > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    return digits;
}

bool AllZero(std::string_view digits)
{
    for (char c : digits)
        if (c >= '1' && c <= '9')
            return false;
    return true;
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
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

std::string FixedText(double v, int decimals, bool grouped)
{
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    std::string out = std::signbit(v) && !(AllZero(whole) && AllZero(frac)) ? "-" : "";
    out += grouped ? Grouped(whole) : std::string(whole);
    if (!frac.empty())
        out += DecimalPoint() + std::string(frac);
    return out;
}

// The value rounded to `digits` significant digits: its digits and decimal exponent
// (value = d.ddd * 10^exponent).
void Significant(double v, int digits, std::string& mantissa, int& exponent)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, digits - 1);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = text.find('e');
    mantissa.clear();
    for (char c : text.substr(0, e))
        if (c != '.')
            mantissa += c;
    exponent = 0;
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp[0] == '+')
        exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
}

std::string ExponentText(int exponent)
{
    std::string out = exponent < 0 ? "E-" : "E+";
    return out + MinDigits(std::to_string(std::abs(exponent)), 3);
}

std::string ScientificText(double v, int prec)
{
    std::string mantissa;
    int exponent = 0;
    Significant(v, prec, mantissa, exponent);
    std::string out = std::signbit(v) && !AllZero(mantissa) ? "-" : "";
    out += mantissa[0];
    if (mantissa.size() > 1)
        out += DecimalPoint() + mantissa.substr(1);
    return out + ExponentText(AllZero(mantissa) ? 0 : exponent);
}

// The shorter of fixed and scientific form with prec significant digits, no trailing zeros.
std::string GeneralText(double v, int prec)
{
    std::string mantissa;
    int exponent = 0;
    Significant(v, prec, mantissa, exponent);
    if (AllZero(mantissa))
        return "0";
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();
    std::string out = std::signbit(v) ? "-" : "";
    if (exponent + 1 > prec || exponent < -5) {
        out += mantissa[0];
        if (mantissa.size() > 1)
            out += DecimalPoint() + mantissa.substr(1);
        return out + ExponentText(exponent);
    }
    if (exponent < 0) {
        out += "0" + DecimalPoint() + std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
        return out;
    }
    const auto wholeDigits = static_cast<size_t>(exponent) + 1;
    if (mantissa.size() <= wholeDigits)
        return out + mantissa + std::string(wholeDigits - mantissa.size(), '0');
    return out + mantissa.substr(0, wholeDigits) + DecimalPoint() + mantissa.substr(wholeDigits);
}

class TFormatter {
public:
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
        if (pos >= FFmt.size() || FFmt[pos] < '0' || FFmt[pos] > '9')
            return false;
        int64_t v = 0;
        while (pos < FFmt.size() && FFmt[pos] >= '0' && FFmt[pos] <= '9') {
            v = v * 10 + (FFmt[pos] - '0');
            if (v > INT_MAX)
                InvalidFormat(spec);
            ++pos;
        }
        value = static_cast<int>(v);
        return true;
    }

    const TVarRec& NextArg(std::string_view spec)
    {
        if (FArgIndex >= FArgs.size())
            MissingArgument(spec);
        return FArgs[FArgIndex++];
    }

    int StarArg(std::string_view spec)
    {
        const TVarRec& arg = NextArg(spec);
        if ((arg.Kind != TVarRec::vtInteger && arg.Kind != TVarRec::vtInt64) || arg.Int < INT_MIN ||
            arg.Int > INT_MAX)
            InvalidFormat(spec);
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
        if (have && pos < FFmt.size() && FFmt[pos] == ':') {
            const int index = star ? StarArg(spec.Text) : value;
            if (index < 0)
                MissingArgument(spec.Text);
            FArgIndex = static_cast<size_t>(index);
            ++pos;
            have = false;
        }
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
                spec.Width = spec.Width == INT_MIN ? INT_MAX : -spec.Width;
            }
        }
        if (pos < FFmt.size() && FFmt[pos] == '.') {
            ++pos;
            spec.Prec = 0;
            if (ReadNumber(pos, spec.Text, value, star))
                spec.Prec = star ? StarArg(spec.Text) : value;
            if (spec.Prec < 0)
                spec.Prec = -1;
        }
        if (pos >= FFmt.size())
            InvalidFormat(spec.Text);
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
        case 'X':
            return IntegerArg(spec, NextArg(spec.Text));
        case 'E':
        case 'F':
        case 'G':
        case 'N':
        case 'M':
            return FloatArg(spec, NextArg(spec.Text));
        case 'P': {
            const TVarRec& arg = NextArg(spec.Text);
            if (arg.Kind != TVarRec::vtPointer)
                InvalidFormat(spec.Text);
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
                InvalidFormat(spec.Text);
            if (spec.Prec >= 0 && static_cast<size_t>(spec.Prec) < text.size())
                text.resize(static_cast<size_t>(spec.Prec));
            return text;
        }
        default:
            InvalidFormat(spec.Text);
        }
    }

    static std::string IntegerArg(const TSpec& spec, const TVarRec& arg)
    {
        const bool wide = arg.Kind == TVarRec::vtInt64;
        if (!wide && arg.Kind != TVarRec::vtInteger)
            InvalidFormat(spec.Text);
        // A 32-bit argument shows as 32 bits in %u and %x (-1 is FFFFFFFF).
        const uint64_t bits = wide ? static_cast<uint64_t>(arg.Int) : static_cast<uint32_t>(arg.Int);
        if (spec.Type == 'X')
            return MinDigits(IntegerText(bits, 16), spec.Prec);
        if (spec.Type == 'U')
            return MinDigits(IntegerText(bits, 10), spec.Prec);
        const uint64_t magnitude = arg.Int < 0 ? 0 - static_cast<uint64_t>(arg.Int) : static_cast<uint64_t>(arg.Int);
        return (arg.Int < 0 ? "-" : "") + MinDigits(IntegerText(magnitude, 10), spec.Prec);
    }

    static std::string FloatArg(const TSpec& spec, const TVarRec& arg)
    {
        if (arg.Kind != TVarRec::vtExtended)
            InvalidFormat(spec.Text);
        const double v = arg.Float;
        if (!std::isfinite(v))
            return SpecialFloat(v);
        const int prec = std::min(spec.Prec, kMaxFloatDigits);
        switch (spec.Type) {
        case 'E':
            return ScientificText(v, prec < 0 ? 15 : std::max(prec, 1));
        case 'G':
            return GeneralText(v, prec < 0 ? 15 : std::max(prec, 1));
        case 'F':
            return FixedText(v, prec < 0 ? 2 : prec, false);
        case 'N':
            return FixedText(v, prec < 0 ? 2 : prec, true);
        default:
            return QLocale::system().toCurrencyString(v, QString(), prec).toStdString();
        }
    }

    void Pad(const TSpec& spec, const std::string& text)
    {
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

std::string FormatCore(std::string_view fmt, const TVarRecs& args)
{
    return TFormatter(fmt, args).Run();
}

}  // namespace zel
