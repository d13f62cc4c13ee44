// Separator-delimited tokens, quoting, replacing, padding, display escaping, hex texts and
// the packed version number. Positions are 1-based; every function takes any bytes.
#include "foundation/BIXString.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zel {

namespace {

constexpr char kQuote = '"';

// Code 0 is left out, so QuoteStr's scan and UnquoteStr's blank skipping stop at a NUL instead of
// passing it as a blank.
bool IsBlankOrCtrl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// Reads the whole text as a decimal integer: optional sign, then digits only.
template <class T>
bool ReadInteger(std::string_view text, T& value, bool allowSign)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!allowSign && (*first == '-' || *first == '+'))
        return false;
    // std::from_chars takes a leading '-' but never a '+', so a plus is stepped over; "+" alone
    // then leaves an empty range and fails.
    if (*first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && first != last;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Where the quoted run opens that no quote closes before the end, or npos.
size_t UnclosedRunStart(std::string_view text)
{
    bool inRun = false;
    size_t opened = 0;
    // Outside a run any quote opens one; inside, a lone quote closes it. For a"b""c the run opens
    // at 1, the doubled quote keeps it open and 1 comes back.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kQuote)
            continue;
        if (!inRun) {
            inRun = true;
            opened = i;
        } else if (i + 1 < text.size() && text[i + 1] == kQuote) {
            ++i;  // a doubled quote keeps the run open
        } else {
            inRun = false;
        }
    }
    return inRun ? opened : std::string_view::npos;
}

template <class Char>
std::vector<TLineSpan> SpansOfLines(std::basic_string_view<Char> text)
{
    std::vector<TLineSpan> lines;
    size_t start = 0;
    // The loop ends once start reaches the size, so a trailing LF starts no empty last line and an
    // empty text has no lines: "a\r\nb\n" gives {0,1} and {3,1}.
    while (start < text.size()) {
        size_t end = text.find(Char('\n'), start);
        if (end == text.npos)
            end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == Char('\r'))
            --stop;
        lines.push_back(TLineSpan{start, stop - start});
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Returns the 1-based position of the n-th separator outside quoted runs, or 0 when there are
// fewer; quotes open runs only when quoted is set. With ',' and quoted, a,"b,c",d gives 8 for n =
// 2, as the comma at 5 is inside the run.
int SeparatorPos(std::string_view text, char sep, int n, bool quoted, char quoteChar)
{
    if (n <= 0)
        return 0;
    int count = 0;
    size_t last = 0;
    bool inRun = false;
    size_t i = 0;
    while (i < text.size() && count < n) {
        const char c = text[i];
        if (inRun) {
            if (c == quoteChar) {
                if (i + 1 < text.size() && text[i + 1] == quoteChar) {
                    i += 2;  // a doubled quote keeps the run open
                    continue;
                }
                inRun = false;  // the next character is looked at as a possible separator
            }
            ++i;
            continue;
        }
        if (quoted && c == quoteChar) {
            inRun = true;
        } else if (c == sep) {
            ++count;
            last = i + 1;
        }
        ++i;
    }
    return count >= n ? static_cast<int>(last) : 0;
}

int TokenCount(char sep, std::string_view line, bool quoted)
{
    if (sep == 0 || line.empty())
        return 0;
    int count = 0;
    std::string_view rest = line;
    // Each search starts afresh after the separator found last, outside any quoted run.
    for (int pos; (pos = SeparatorPos(rest, sep, 1, quoted)) > 0;) {
        ++count;
        rest.remove_prefix(static_cast<size_t>(pos));
    }
    // A non-empty rest is one more token, so "a,b" and "a,b," both count 2, and ",," counts 2 as
    // well.
    if (!rest.empty() && rest.back() != sep)
        ++count;
    return count;
}

std::string GetToken(char sep, std::string_view line, int n, bool quoted)
{
    if (sep == 0 || line.empty())
        return {};
    n = std::max(n, 1);
    std::string copy(line);
    // A closing separator gives the last token an end like the others: for "a,bc,d" and n = 2 the
    // copy "a,bc,d," gives end 5 and start 3, so "bc" comes back, quotes and all.
    if (copy.back() != sep)
        copy += sep;
    const int end = SeparatorPos(copy, sep, n, quoted);
    if (end == 0)
        return {};
    const int start = n == 1 ? 1 : SeparatorPos(copy, sep, n - 1, quoted) + 1;
    if (end < start)
        return {};
    return copy.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
}

// Pads line with separators until token n exists, then gives its 1-based start and, as end, its
// closing separator's position or one past the line. An empty token gets end = start + 1, so
// SetToken checks the character at start before erasing.
void GetTokenBounds(std::string& line, char sep, int n, bool quoted, int& start, int& end)
{
    n = std::max(n, 1);
    const int count = TokenCount(sep, line, quoted);
    if (n > count)
        line.append(static_cast<size_t>(n - count), sep);
    start = n >= 2 ? SeparatorPos(line, sep, n - 1, quoted) + 1 : 1;
    end = SeparatorPos(line, sep, n, quoted);
    if (end == 0)
        end = static_cast<int>(line.size()) + 1;
    if (end <= start)
        end = start + 1;
}

void SetToken(char sep, std::string& line, std::string_view token, int n, bool quoted)
{
    if (sep == 0)
        return;
    n = std::max(n, 1);
    std::string copy = line;
    bool added = false;
    if (!copy.empty() && copy.back() != sep) {
        copy += sep;
        added = true;
    }
    // A quote that opens a run no quote closes would make the rest of the line one token,
    // and replacing that token would drop every field behind it. Such a quote counts as a
    // plain character while the token is looked for; the line keeps it.
    std::string scan = copy;
    if (quoted) {
        // The character put in place of such a quote must differ from sep, or it would count as a
        // separator.
        const char plain = sep == '\x01' ? '\x02' : '\x01';
        // Neutralizing one quote re-pairs the quotes after it, which can leave another run
        // unclosed, so the search repeats; scan keeps copy's length, so its positions fit copy.
        for (size_t open; (open = UnclosedRunStart(scan)) != std::string_view::npos;)
            scan[open] = plain;
    }
    int start = 0;
    int end = 0;
    GetTokenBounds(scan, sep, n, quoted, start, end);
    copy.append(scan.size() - copy.size(), sep);
    const auto at = static_cast<size_t>(start - 1);
    // Bounds past the end (possible only with an unclosed quoted run) delete nothing.
    if (at < copy.size() && copy[at] != sep)
        copy.erase(at, static_cast<size_t>(end - start));
    copy.insert(std::min(at, copy.size()), token);
    // Drops the added separator, or the last padding one; an empty line gets none added and keeps
    // the separator the padding put on it, so setting token 1 of "" to X gives "X,".
    if (added && !copy.empty())
        copy.pop_back();
    line = std::move(copy);
}

std::string QuoteStr(std::string_view text, char sep, bool forced)
{
    if (text.empty())
        return "\"\"";
    // Quoting is needed when forced or when a blank, control code, quote or sep comes before the
    // first NUL; each quote is then doubled, so a"b becomes "a""b".
    bool needed = forced;
    for (size_t i = 0; !needed && i < text.size() && text[i] != 0; ++i)
        needed = IsBlankOrCtrl(text[i]) || text[i] == kQuote || text[i] == sep;
    if (!needed)
        return std::string(text);
    std::string result;
    result.reserve(text.size() + 2);
    result += kQuote;
    for (char c : text) {
        result += c;
        if (c == kQuote)
            result += kQuote;
    }
    result += kQuote;
    return result;
}

std::string UnquoteStr(std::string_view text, char sep)
{
    if (text.empty() || (text[0] != kQuote && text[0] != sep))
        return std::string(text);
    std::string result;
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && IsBlankOrCtrl(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        const size_t before = i;
        std::string field;
        if (text[i] == kQuote) {
            for (++i; i < text.size(); ++i) {
                if (text[i] == kQuote) {
                    if (i + 1 < text.size() && text[i + 1] == kQuote) {
                        field += kQuote;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            while (i < text.size() && static_cast<unsigned char>(text[i]) > 32 && text[i] != sep)
                field += text[i++];
        }
        // Each field replaces the one before, so only the last survives: with sep ';', ;x;y gives
        // y, and "a""b" gives a"b. An unquoted field ends at a blank or sep.
        result = std::move(field);
        skipBlanks();
        if (i < text.size() && text[i] == sep) {
            ++i;
            skipBlanks();
        }
        // A character that no rule takes (code 0) ends the text, as it would a C string.
        if (i == before)
            break;
    }
    return result;
}

void ReplaceAll(std::string_view oldText, std::string_view newText, std::string& text, int start)
{
    if (oldText.empty())
        return;
    const size_t from = start > 1 ? static_cast<size_t>(start - 1) : 0;
    if (from >= text.size())
        return;
    size_t found = text.find(oldText, from);
    if (found == std::string::npos)
        return;
    // Built in one pass: the inserted text is never searched again.
    std::string result(text, 0, found);
    size_t done = found;
    while (found != std::string::npos) {
        result.append(text, done, found - done);
        result += newText;
        // The search resumes after the match, so matches never overlap: "aa" to "b" in "aaa" gives
        // "ba".
        done = found + oldText.size();
        found = text.find(oldText, done);
    }
    result.append(text, done, std::string::npos);
    text = std::move(result);
}

// Only whole copies of fill go in front, so the result can pass len: ("7", 4, "ab") lacks 3, takes
// 2 copies and gives "abab7". A text at least len long is cut to its first len characters; a
// negative len or empty fill gives "".
std::string PadLeftStr(std::string_view text, int len, std::string_view fill)
{
    if (fill.empty())
        return {};
    if (len > static_cast<int>(text.size())) {
        const size_t missing = static_cast<size_t>(len) - text.size();
        const size_t copies = (missing + fill.size() - 1) / fill.size();
        std::string result;
        result.reserve(copies * fill.size() + text.size());
        for (size_t i = 0; i < copies; ++i)
            result += fill;
        result += text;
        return result;
    }
    return std::string(text.substr(0, static_cast<size_t>(std::max(len, 0))));
}

std::string RepeatChar(char ch, int count)
{
    return count > 0 ? std::string(static_cast<size_t>(count), ch) : std::string();
}

std::string EscapeCtrlChars(std::string_view text, const TCharSet& chars)
{
    TCharSet set = chars;
    if (set.none()) {
        for (int c = 1; c <= 31; ++c)
            set.set(static_cast<size_t>(c));
        for (unsigned char c : std::string_view("\"&'^`{}"))
            set.set(c);
        for (int c = 127; c <= 255; ++c)
            set.set(static_cast<size_t>(c));
    }
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!set.test(c)) {
            result += static_cast<char>(c);
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += "{CRLF}";
            ++i;
        } else if (c == '\r') {
            result += "{CR}";
        } else if (c == '\n') {
            result += "{LF}";
        } else {
            // Other set members become their decimal code in braces, tab {9} and '{' {123}; the
            // default set holds both braces, so each brace in its output belongs to an escape.
            result += '{';
            result += std::to_string(c);
            result += '}';
        }
    }
    return result;
}

int32_t HexStrToInt(std::string_view text, bool swap)
{
    if (text.empty())
        throw EConvertError("'" + std::string(text) + "' is not a valid hex value");
    // Only the run of hex digits at the very end counts, at most its last 8.
    char digits[8];
    // Missing digits are '0' on the left, so "1A" reads as 0000001A; text with no trailing hex
    // digit, such as "xyz", gives 0, and only empty text throws.
    std::memset(digits, '0', sizeof digits);
    size_t taken = 0;
    while (taken < 8 && taken < text.size() && HexDigit(text[text.size() - 1 - taken]) >= 0) {
        digits[7 - taken] = text[text.size() - 1 - taken];
        ++taken;
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
    // Without swap the first byte pair is the low byte: "12345678" gives 0x78563412 and "1A"
    // 0x1A000000; swap reverses the bytes, giving 0x12345678 and 0x1A.
    if (swap) {
        SwapBytes(bytes[0], bytes[3]);
        SwapBytes(bytes[1], bytes[2]);
    }
    // The bytes in text order are the integer's bytes in memory (little-endian) order.
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
                           | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

int32_t HexStrToIntDef(std::string_view text, int32_t def, bool swap)
{
    // def comes back only for empty text, the one input HexStrToInt rejects.
    try {
        return HexStrToInt(text, swap);
    } catch (const EConvertError&) {
        return def;
    }
}

void SwapBytes(uint8_t& a, uint8_t& b)
{
    std::swap(a, b);
}

int64_t VersionToNumber(std::string_view text)
{
    const int parts = TokenCount('.', text, false);
    std::string digits;
    for (int i = 1; i <= parts; ++i)
        digits += PadLeftStr(GetToken('.', text, i, false), i == parts ? 4 : 2, "0");
    int64_t value = 0;
    return ReadInteger(digits, value, false) ? value : 0;
}

std::string VersionToStr(int64_t value)
{
    const std::string text = PadLeftStr(std::to_string(value), 10, "0");
    const std::string_view view(text);
    const size_t starts[] = {0, 2, 4, 6};
    const size_t lengths[] = {2, 2, 2, 4};
    std::string result;
    for (int i = 0; i < 4; ++i) {
        int32_t piece = 0;
        if (!ReadInteger(view.substr(starts[i], lengths[i]), piece, true))
            piece = 0;
        if (i > 0)
            result += '.';
        result += std::to_string(piece);
    }
    return result;
}

int32_t LeadingNumber(std::string_view text)
{
    const auto isRunChar = [](char c) { return (c >= '0' && c <= '9') || c == ',' || c == '.'; };
    size_t i = 0;
    // The run starts at the first digit, comma or point and stops at a second comma or point:
    // "v12abc" gives 12, "abc" an empty run and so 0, "ver 1.5" 0.
    while (i < text.size() && !isRunChar(text[i]))
        ++i;
    std::string run;
    bool separator = false;
    for (; i < text.size() && isRunChar(text[i]); ++i) {
        if (text[i] == ',' || text[i] == '.') {
            if (separator)
                break;
            separator = true;
        }
        run += text[i];
    }
    // A run with a decimal separator never reads as an integer, so it gives 0 as well.
    int32_t value = 0;
    if (separator || !ReadInteger(run, value, false))
        return 0;
    return value;
}

std::vector<TLineSpan> LineSpans(std::string_view text)
{
    return SpansOfLines(text);
}

std::vector<TLineSpan> LineSpans(std::u16string_view text)
{
    return SpansOfLines(text);
}

std::vector<std::string> TextLines(std::string_view text)
{
    std::vector<std::string> lines;
    for (const TLineSpan& line : LineSpans(text))
        lines.emplace_back(text.substr(line.Start, line.Length));
    return lines;
}

}  // namespace zel
