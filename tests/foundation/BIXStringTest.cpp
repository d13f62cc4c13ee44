// Tokens, quoting, replacing, padding, display escaping, hex texts, version numbers and lines.
#include "foundation/BIXString.h"

#include <gtest/gtest.h>

#include <random>

using namespace zel;

namespace {

// In this line the quotes enclose "b;c". When quotes count, the line has three tokens: a, "b;c"
// and d. When they don't, it has four, because the inner ';' then splits the quoted part.
const std::string kQuotedLine = "a;\"b;c\";d";

}  // namespace

// For every case both TokenCount and each token from 1 to count+1 are checked, so reading one
// token past the last must give the empty text.
TEST(Tokens, CountsAndTokensOfLines)
{
    struct Case {
        std::string line;
        bool quoted;
        int count;
        std::vector<std::string> tokens;  // tokens 1..count+1 (the one past the end is empty)
    };
    // A closing separator starts no token: "a;b;" has 2, like "a;b". Only a separator followed by
    // more text, or a lone ';', adds one. So ";" has 1 empty token, "a;;b" has 3 with an empty
    // middle, and the empty line has 0.
    const Case cases[] = {
        {kQuotedLine, true, 3, {"a", "\"b;c\"", "d", ""}},
        {kQuotedLine, false, 4, {"a", "\"b", "c\"", "d", ""}},
        {"a;b", false, 2, {"a", "b", ""}},
        {"a;b;", false, 2, {"a", "b", ""}},
        {"a;;b", false, 3, {"a", "", "b", ""}},
        {";", false, 1, {"", ""}},
        {"", false, 0, {""}},
        {"x", true, 1, {"x", ""}},
        {"\"a\"\"b;c\";d", true, 2, {"\"a\"\"b;c\"", "d", ""}},  // a doubled quote keeps the run open
        {"\"a;b", true, 1, {"", ""}},                            // an unclosed run swallows the rest
    };
    for (const Case& c : cases) {
        // The same line appears in both modes, so the trace names the mode for every failure
        // inside the loop.
        SCOPED_TRACE(c.line + (c.quoted ? " quoted" : " plain"));
        EXPECT_EQ(TokenCount(';', c.line, c.quoted), c.count);
        // tokens.size() is count+1, so the last index reads the token past the end.
        for (size_t n = 0; n < c.tokens.size(); ++n)
            EXPECT_EQ(GetToken(';', c.line, static_cast<int>(n) + 1, c.quoted), c.tokens[n]) << "token " << n + 1;
    }
    EXPECT_EQ(GetToken(';', "a;b", 0, false), "a");  // N below 1 is token 1
    EXPECT_EQ(GetToken(';', "a;b", -5, false), "a");
    EXPECT_EQ(GetToken(0, "a;b", 1, false), "");  // code 0 is no separator
    // With code 0 as the separator, the count is 0, matching the empty token above.
    EXPECT_EQ(TokenCount(0, "a;b", false), 0);
}

TEST(Tokens, SeparatorPositions)
{
    // Positions are 1-based. The first ';' of "a;b;c" is its second character, so the result is 2.
    // Asking for a third separator, or for one below 1, gives 0.
    EXPECT_EQ(SeparatorPos("a;b;c", ';', 1, false), 2);
    EXPECT_EQ(SeparatorPos("a;b;c", ';', 2, false), 4);
    EXPECT_EQ(SeparatorPos("a;b;c", ';', 3, false), 0);
    EXPECT_EQ(SeparatorPos("a;b;c", ';', 0, false), 0);
    // Indices of kQuotedLine: a=0, ;=1, "=2, b=3, ;=4, c=5, "=6, ;=7, d=8. The ';' inside the
    // quotes is skipped, so the second counted separator is at index 7, which is position 8.
    EXPECT_EQ(SeparatorPos(kQuotedLine, ';', 2, true), 8);
    EXPECT_EQ(SeparatorPos("\"x\";", ';', 1, true), 4);  // the character after the closing quote
}

TEST(Tokens, SetTokenReplacesAndExtends)
{
    struct Case {
        std::string line;
        std::string token;
        int n;
        std::string expected;
    };
    // A line that is empty or ends with a separator keeps a closing separator after the new token;
    // "a" gets none. Example: "a;b;" has 2 tokens, so token 5 needs empty tokens 3 and 4, then x,
    // then the closing ';', giving "a;b;;;x;". An N of 0 acts as token 1.
    const Case cases[] = {
        {"a;b;c", "xy", 2, "a;xy;c"}, {"a;b;c", "", 2, "a;;c"},     {"a;;c", "x", 2, "a;x;c"},
        {"", "x", 1, "x;"},           {"a", "x", 3, "a;;x"},        {"a;b;c", "x", 0, "x;b;c"},
        {"a;b;c", "x", 3, "a;b;x"},   {"a;b;", "x", 5, "a;b;;;x;"}, {"", "x", 3, ";;x;"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        SetToken(';', line, c.token, c.n, false);
        EXPECT_EQ(line, c.expected) << "'" << c.token << "' as token " << c.n << " of '" << c.line << "'";
    }
    std::string quoted = kQuotedLine;
    // In quoted mode the ';' inside "b;c" is not a separator, so token 3 is d and the quoted field
    // stays whole.
    SetToken(';', quoted, "z", 3, true);
    EXPECT_EQ(quoted, "a;\"b;c\";z");

    // A quote that nothing closes does not swallow the fields behind it: each keeps its
    // place, and the token lands in its own field or after the line.
    const Case unclosed[] = {
        {"1;Name;\"abc;;0;SEC;", "x", 3, "1;Name;x;;0;SEC;"},
        {"1;Name;\"abc;;0;SEC;", "x", 4, "1;Name;\"abc;x;0;SEC;"},
        {"a;\"b;c", "x", 4, "a;\"b;c;x"},
        {"a;b\"c;d", "x", 2, "a;x;d"},
        {"\"q\";\"open;z", "x", 3, "\"q\";\"open;x"},
    };
    // Example: in "1;Name;\"abc;;0;SEC;" the unclosed quote ends at the next ';' like plain text.
    // So token 3 is "abc and token 4 is the empty field that follows it.
    for (const Case& c : unclosed) {
        std::string line = c.line;
        SetToken(';', line, c.token, c.n, true);
        EXPECT_EQ(line, c.expected) << "'" << c.token << "' as token " << c.n << " of '" << c.line << "'";
    }

    std::string untouched = "a;b";
    // Separator code 0 leaves the line exactly as it was.
    SetToken(0, untouched, "x", 1, false);
    EXPECT_EQ(untouched, "a;b");

    std::string bounded = "a;b;";
    int start = 0;
    int end = 0;
    // The line has only 2 tokens, so two separators are added before the bounds are taken. For the
    // empty fourth token, end comes back one above start.
    GetTokenBounds(bounded, ';', 4, false, start, end);
    EXPECT_EQ(bounded, "a;b;;;");  // two separators added to reach 4 tokens
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
}

TEST(Quoting, QuoteAndUnquote)
{
    struct Case {
        std::string text;
        bool forced;
        std::string expected;
    };
    // A text is quoted when it is empty, holds a quote, a blank, the separator or a tab, or when
    // forced; inner quotes are doubled.
    const Case quoteCases[] = {
        {"", false, "\"\""},
        {"abc", false, "abc"},
        {"a\"b", false, "\"a\"\"b\""},
        {"abc", true, "\"abc\""},
        {"a b", false, "\"a b\""},
        {"a;b", false, "\"a;b\""},
        {"a\tb", false, "\"a\tb\""},
        {std::string("ab\0 c", 5), false, std::string("ab\0 c", 5)},  // code 0 ends the scan
    };
    for (const Case& c : quoteCases)
        EXPECT_EQ(QuoteStr(c.text, ';', c.forced), c.expected) << c.text;

    // Text after a separator that lies outside quotes replaces what came before, so ";x" gives x.
    // Blanks after a closing quote are dropped, and an unclosed quote runs to the end.
    const std::pair<std::string, std::string> unquoteCases[] = {
        {"\"a\"\"b\"", "a\"b"},
        {"abc", "abc"},
        {"\"abc", "abc"},  // no closing quote: the rest of the text
        {"", ""},
        {"\"a b\"", "a b"},
        {";x", "x"},
        {"\"a\";\"b\"", "b"},  // a list gives its last field
        {"\"a\"  ", "a"},
    };
    for (const auto& [text, expected] : unquoteCases)
        EXPECT_EQ(UnquoteStr(text, ';'), expected) << text;
    // With the quote itself as separator, as the log path switch is read.
    EXPECT_EQ(UnquoteStr("\"/tmp/my log.txt\"", '"'), "/tmp/my log.txt");
}

TEST(Replacing, ReplaceAllPadAndRepeat)
{
    std::string text = "aaa";
    ReplaceAll("a", "aa", text);
    EXPECT_EQ(text, "aaaaaa");  // inserted text is not searched again
    // The search starts at position 3, past the first dash, so only the second dash is removed.
    text = "a-b-c";
    ReplaceAll("-", "", text, 3);
    EXPECT_EQ(text, "a-bc");
    text = "abc";
    // An empty search text replaces nothing and leaves the text unchanged.
    ReplaceAll("", "x", text);
    EXPECT_EQ(text, "abc");
    // A start position beyond the text's length (10 against 3) changes nothing.
    ReplaceAll("b", "x", text, 10);
    EXPECT_EQ(text, "abc");

    // The result is cut to the width, so "12345" keeps its first 4 characters. The fill is added
    // whole: "ab" twice gives 5 characters for width 4. An empty fill or a negative width gives
    // the empty text.
    EXPECT_EQ(PadLeftStr("7", 4, "0"), "0007");
    EXPECT_EQ(PadLeftStr("12345", 4, "0"), "1234");
    EXPECT_EQ(PadLeftStr("7", 4, "ab"), "abab7");  // a long fill can overshoot
    EXPECT_EQ(PadLeftStr("7", 4, ""), "");
    EXPECT_EQ(PadLeftStr("7", -1, "0"), "");
    // Counts of zero or below give the empty text.
    EXPECT_EQ(RepeatChar('x', 3), "xxx");
    EXPECT_EQ(RepeatChar('x', 0), "");
    EXPECT_EQ(RepeatChar('x', -2), "");
}

TEST(Escaping, DefaultSetAndOwnSet)
{
    // A CR followed by LF becomes one {CRLF}; a lone LF or CR gets its own name. Other bytes of
    // the set become their decimal code in braces, as '&' becomes {38}.
    EXPECT_EQ(EscapeCtrlChars("a\tb\r\nc\nd\re&"), "a{9}b{CRLF}c{LF}d{CR}e{38}");
    // Braces, both quote kinds, caret and backtick are in the default set, so none of them can
    // survive into the shown text.
    EXPECT_EQ(EscapeCtrlChars("{x}'\"^`"), "{123}x{125}{39}{34}{94}{96}");
    EXPECT_EQ(EscapeCtrlChars("\x7F\xFF plain"), "{127}{255} plain");
    EXPECT_EQ(EscapeCtrlChars(std::string("a\0b", 3)), std::string("a\0b", 3));  // code 0 is not in the set

    // Only 'b' and CR are set here, so the tab passes unchanged.
    TCharSet own;
    own.set('b');
    own.set('\r');
    EXPECT_EQ(EscapeCtrlChars("ab\r\n\t", own), "a{98}{CRLF}\t");  // the LF need not be in the set
}

TEST(Hex, HexTextsAndByteOrder)
{
    struct Case {
        std::string text;
        bool swap;
        uint32_t expected;
    };
    // The trailing hex run is read and an optional "0x" prefix is accepted. With swap true the
    // value reads naturally and only the last 8 digits fit, so "123456789" gives 0x23456789. With
    // swap false the bytes are reversed: the bytes 23 45 67 89 give 0x89674523, and "ff" gives
    // 0xFF000000.
    const Case cases[] = {
        {"0xFFFFFF00", false, 0x00FFFFFFu},
        {"FFFFFF00", false, 0x00FFFFFFu},
        {"FFFFFF00", true, 0xFFFFFF00u},
        {"123456789", true, 0x23456789u},
        {"123456789", false, 0x89674523u},
        {"ff", true, 0xFFu},
        {"ff", false, 0xFF000000u},
        {"FFFFFF0G", true, 0u},  // only the hex run at the very end counts
        {"x", false, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(HexStrToInt(c.text, c.swap)), c.expected) << c.text << " swap " << c.swap;

    // Only the empty text raises; a text without a trailing hex run gives 0 instead.
    try {
        HexStrToInt("", false);
        FAIL() << "the empty text must raise";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid hex value");
    }
    // The default applies only when the conversion raises, so "FFFFFF0G" gives 0, not 42.
    EXPECT_EQ(HexStrToIntDef("", 42, false), 42);
    EXPECT_EQ(HexStrToIntDef("FFFFFF0G", 42, false), 0);

    uint8_t a = 1;
    uint8_t b = 2;
    SwapBytes(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

TEST(Versions, PackedNumbersBothWays)
{
    const std::pair<std::string, int64_t> toNumber[] = {
        {"1.0.0.0", 100000000},
        {"1.0.0.2", 100000002},
        {"1.0.0.7", 100000007},
        {"5.1", 50001},
        {"12.34.56.7890", 1234567890},
        {"123.4.5.6", 1204050006},  // a long part is cut
        {"", 0},
        {"1.a.0.0", 0},
        {"1.-1.0.0", 0},
    };
    for (const auto& [text, number] : toNumber)
        EXPECT_EQ(VersionToNumber(text), number) << text;

    const std::pair<int64_t, std::string> toStr[] = {
        {100000002, "1.0.0.2"}, {100000000, "1.0.0.0"},         {1234567890, "12.34.56.7890"},
        {0, "0.0.0.0"},         {12345678901, "12.34.56.7890"},  // cut to the first 10 digits
    };
    for (const auto& [number, text] : toStr)
        EXPECT_EQ(VersionToStr(number), text) << number;
    EXPECT_EQ(VersionToStr(VersionToNumber("2.10.3.45")), "2.10.3.45");
}

TEST(Versions, LeadingNumber)
{
    // The 123 of "Job 123 x" comes from a later blank-separated word. "v1.5" and "a,7" give 0, and
    // so does a value too large for int32.
    const std::pair<std::string, int32_t> cases[] = {
        {"Job 123 x", 123}, {"42", 42}, {"", 0}, {"none", 0}, {"v1.5", 0}, {"a,7", 0}, {"99999999999", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(LeadingNumber(text), value) << text;
}

// Random bytes, weighted towards separators and quotes: nothing crashes and the plain token
// functions keep their invariants.
TEST(Lines, LfAndCrLfEndLinesAndAFinalEndStartsNoLine)
{
    using TLines = std::vector<std::string>;
    // Lines end at LF or CRLF. The end of the last line starts no empty line, so the empty text
    // has no lines, and a CR not followed by LF stays in the line's text.
    const std::pair<std::string, TLines> cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},
        {"\r\n\r\nlast", {"", "", "last"}},
        {"a\rb\r", {"a\rb"}},  // a CR inside a line is text
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(TextLines(text), lines) << EscapeCtrlChars(text);

    // The spans index the UTF-16 text and exclude the line end. After a, b, CR, LF and LF, the
    // third line starts at index 5.
    const std::vector<TLineSpan> spans = LineSpans(u"ab\r\n\ncd");
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].Start, 0u);
    EXPECT_EQ(spans[0].Length, 2u);
    EXPECT_EQ(spans[1].Length, 0u);
    EXPECT_EQ(spans[2].Start, 5u);
    EXPECT_EQ(spans[2].Length, 2u);
}

TEST(Tokens, AnyBytesKeepTheInvariants)
{
    // A fixed seed makes every run draw the same texts, so a failure can be repeated.
    std::mt19937 rng(12345);
    const auto randomText = [&rng](size_t maxLen) {
        std::string s(rng() % (maxLen + 1), '\0');
        for (char& c : s) {
            // Choices 0 and 1 give a separator or a quote with a chance of 1 in 8 each. The other
            // six give any byte, including code 0.
            const unsigned r = rng() % 8;
            c = r == 0 ? ';' : r == 1 ? '"' : static_cast<char>(rng() % 256);
        }
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string line = randomText(40);
        for (bool quoted : {false, true}) {
            const int count = TokenCount(';', line, quoted);
            ASSERT_GE(count, 0);
            // n runs from 0 to count+1, so N below 1 and one past the last token are read too.
            for (int n = 0; n <= count + 1; ++n)
                (void)GetToken(';', line, n, quoted);
            std::string changed = line;
            SetToken(';', changed, "tok", static_cast<int>(rng() % 6), quoted);
        }
        // Plain tokens joined again give the line without its closing separator.
        const int count = TokenCount(';', line, false);
        std::string joined;
        for (int n = 1; n <= count; ++n)
            joined += (n > 1 ? ";" : "") + GetToken(';', line, n, false);
        // A closing separator starts no token, so the joined tokens lack exactly that one ';'.
        const std::string expected = !line.empty() && line.back() == ';' ? line.substr(0, line.size() - 1) : line;
        ASSERT_EQ(joined, expected);

        // A token without separators set as token n reads back, the others stay.
        const int n = static_cast<int>(rng() % 6) + 1;
        std::string changed = line;
        SetToken(';', changed, "tok", n, false);
        ASSERT_EQ(GetToken(';', changed, n, false), "tok");
        for (int k = 1; k <= count; ++k) {
            if (k != n) {
                ASSERT_EQ(GetToken(';', changed, k, false), GetToken(';', line, k, false));
            }
        }

        const std::string text = randomText(20);
        // Forced quoting must undo exactly for any bytes, including quotes, separators and code 0.
        ASSERT_EQ(UnquoteStr(QuoteStr(text, ';', true), ';'), text);
        (void)UnquoteStr(text, ';');
        (void)UnquoteStr(text, '"');
        const std::string shown = EscapeCtrlChars(text);
        for (unsigned char c : shown)
            ASSERT_TRUE(c == 0 || (c >= 32 && c < 127 && c != '"' && c != '&')) << int(c);
        (void)HexStrToIntDef(text, 0, rng() % 2 == 0);
        (void)VersionToStr(VersionToNumber(text));
        (void)LeadingNumber(text);
    }
}
