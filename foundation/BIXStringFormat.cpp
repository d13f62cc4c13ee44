// The extended Format: own specifiers (%b, %r0, %r1, %r2, %r4) replaced in a pre-pass, the
// ordinary Format in the middle, the escapes \n, \t and \ddd replaced in a post-pass.
#include "foundation/BIXString.h"
#include "foundation/DateText.h"
#include "foundation/StdFormat.h"

#include <cstring>

namespace zel {

namespace {

// The FILETIME an argument of %r1 stands for: a 64-bit integer's value or the 8 bytes its
// pointer refers to.
uint64_t FileTimeArg(const TVarRec& arg, std::string_view spec)
{
    if (arg.Kind == TVarRec::vtInt64)
        return static_cast<uint64_t>(arg.Int);
    if (arg.Kind == TVarRec::vtPointer && arg.Ptr != nullptr) {
        uint64_t value = 0;
        std::memcpy(&value, arg.Ptr, sizeof value);
        return value;
    }
    RaiseInvalidFormat(spec);
}

std::string FileTimeText(uint64_t fileTime, bool timeOnly)
{
    TSystemTime st{};
    if (!FileTimeToSystemTime(fileTime, st))
        throw EConvertError("Invalid argument to date encode");
    return timeOnly ? TimeText(st) : DateTimeText(st);
}

// %b, %r0..%r4: the text for the own specifier `spec` taking `arg`.
std::string OwnText(std::string_view spec, const TVarRec& arg)
{
    if (spec == "%b") {
        bool value = false;
        switch (arg.Kind) {
        case TVarRec::vtExtended: value = arg.Float != 0; break;
        case TVarRec::vtString: value = !arg.Str.empty(); break;
        case TVarRec::vtPointer: value = (reinterpret_cast<uintptr_t>(arg.Ptr) & 0xFF) != 0; break;
        default: value = (arg.Int & 0xFF) != 0;  // only the low byte counts, as for a Boolean
        }
        return BoolToText(value);
    }
    switch (spec[2]) {
    case '0':
        if (arg.Kind != TVarRec::vtExtended)
            RaiseInvalidFormat(spec);
        return DateTimeText(DateTimeToSystemTime(arg.Float));
    case '1': return FileTimeText(FileTimeArg(arg, spec), false);
    case '2':
        if (arg.Kind != TVarRec::vtPointer || arg.Ptr == nullptr)
            return "???";
        try {
            TSystemTime st;
            std::memcpy(&st, arg.Ptr, sizeof st);
            return DateTimeText(st);
        } catch (const std::exception&) {
            return "???";
        }
    default:  // '4'
        if (arg.Kind != TVarRec::vtInt64)
            return "???";
        try {
            return FileTimeText(static_cast<uint64_t>(arg.Int), true);
        } catch (const std::exception&) {
            return "???";
        }
    }
}

std::string PrePass(std::string_view fmt, TVarRecs& args)
{
    std::string text(fmt);
    // Every '%' met counts as one argument; taking an argument out counts it back.
    int64_t counter = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        ++counter;
        if (i + 1 >= text.size())
            break;
        size_t specLen = 0;
        if (text[i + 1] == 'b') {
            specLen = 2;
        } else if (text[i + 1] == 'r') {
            if (i + 2 >= text.size())
                break;
            const char kind = text[i + 2];
            if (kind != '0' && kind != '1' && kind != '2' && kind != '4') {
                i += 3;
                continue;
            }
            specLen = 3;
        } else {
            i += 2;
            continue;
        }
        const std::string spec = text.substr(i, specLen);
        // A counter beyond the list (after %%, '*' or an index) finds no argument here.
        if (counter < 1 || counter > static_cast<int64_t>(args.size()))
            RaiseMissingArgument(spec);
        const auto index = static_cast<size_t>(counter - 1);
        const std::string replacement = OwnText(spec, args[index]);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(index));
        --counter;
        text.replace(i, specLen, replacement);
        i += replacement.size();
    }
    return text;
}

// Replaces every occurrence of `pattern` in `text` (left to right) and returns the position
// right after the replacement of the occurrence that starts at `at`.
size_t ReplaceEverywhere(std::string& text, std::string_view pattern, std::string_view replacement, size_t at)
{
    std::string out;
    out.reserve(text.size());
    size_t next = at;
    size_t done = 0;
    for (size_t found = text.find(pattern); found != std::string::npos; found = text.find(pattern, done)) {
        out.append(text, done, found - done);
        out += replacement;
        if (found == at)
            next = out.size();
        done = found + pattern.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
    return next;
}

void PostPass(std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size())
            break;
        const char c = text[i + 1];
        if (c == 'n') {
            i = ReplaceEverywhere(text, "\\n", "\r\n", i);
        } else if (c == 't') {
            i = ReplaceEverywhere(text, "\\t", "\t", i);
        } else if (c >= '0' && c <= '9') {
            size_t run = i + 1;
            while (run < text.size() && text[run] >= '0' && text[run] <= '9')
                ++run;
            const int value =
                run - (i + 1) == 3 ? (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0') : 256;
            if (value < 256) {
                const std::string pattern = text.substr(i, 4);
                i = ReplaceEverywhere(text, pattern, std::string(1, static_cast<char>(value)), i);
            } else {
                i += 2;
            }
        } else {
            i += 2;
        }
    }
}

}  // namespace

std::string BoolToText(bool value)
{
    return value ? "true" : "false";
}

std::string FormatExCore(std::string_view fmt, const TVarRecs& args)
{
    TVarRecs own = args;
    std::string text = FormatCore(PrePass(fmt, own), own);
    PostPass(text);
    return text;
}

}  // namespace zel
