/*
 * FindVariable scans environ itself so that names can match without regard to case.
 * LookupEnvironment adds the temp/tmp fallback on top of it, ExpandEnvironment scans for pairs of
 * '%', and TempFolder asks LookupEnvironment for "temp".
 */
#include "platform/EnvExpand.h"

#include <strings.h>
#include <unistd.h>

extern char** environ;

namespace zel {

namespace {

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so strncasecmp looks at exactly the name's bytes.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An exact match wins over one that differs only in case (PATH and path may both exist).
bool FindVariable(std::string_view name, std::string& value)
{
    const char* folded = nullptr;
    for (char** env = environ; env && *env; ++env) {
        const std::string_view entry(*env);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = entry.substr(0, eq);
        if (key == name) {
            value.assign(entry.substr(eq + 1));
            return true;
        }
        // The first case-insensitive match is kept, but the scan goes on in case an exact match
        // follows.
        if (!folded && SameNameNoCase(key, name))
            folded = *env + eq + 1;
    }
    if (folded) {
        value = folded;
        return true;
    }
    return false;
}

}  // namespace

bool LookupEnvironment(std::string_view name, std::string& value)
{
    if (name.empty())
        return false;
    if (FindVariable(name, value))
        return true;
    // This applies only when no variable of that name exists in any case; an empty TMPDIR also
    // gives /tmp.
    if (SameNameNoCase(name, "temp") || SameNameNoCase(name, "tmp")) {
        const char* dir = ::getenv("TMPDIR");
        value = dir && *dir ? dir : "/tmp";
        return true;
    }
    return false;
}

std::string ExpandEnvironment(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        // With X=1, "%NOPE%X%" gives "%NOPE1": NOPE is undefined, so its closing '%' opens "%X%".
        // "%%" stays "%%".
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string value;
        if (LookupEnvironment(text.substr(open + 1, close - open - 1), value)) {
            out += value;
            pos = close + 1;
        } else {
            // The closing '%' may open the next reference.
            out.append(text.substr(open, close - open));
            pos = close;
        }
    }
    return out;
}

std::string TempFolder()
{
    std::string value;
    LookupEnvironment("temp", value);
    return value;
}

}  // namespace zel
