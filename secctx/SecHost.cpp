/*
 * Wraps the host's preference and localiser calls so that a negative HRESULT becomes an
 * EHostCallError naming the call and its code in hex. Texts arrive through a TBStr out parameter
 * and leave as std::string. LocalText returns the key unchanged without a localiser, and otherwise
 * chooses Translate or TranslateSection by whether a section is given.
 */
#include "secctx/SecHost.h"

#include "foundation/BIXString.h"
#include "platform/WideString.h"

namespace zel {

// For example, ReadInteger of id 0x10 failing with E_FAIL reads "ReadInteger(0x00000010) failed
// with 0x80004005".
EHostCallError::EHostCallError(const std::string& call, HRESULT code)
    : std::runtime_error(FormatEx("%s failed with 0x%.8x", call, code)), FCode(code)
{
}

namespace {

// Runs one host call that delivers a text; the text is freed here whatever happens.
template <class F>
std::string HostText(const std::string& call, F&& fn)
{
    TBStr text;
    const HRESULT result = fn(text.Put());
    // Only negative results fail; any other result counts as success, and the text is returned.
    if (result < 0)
        throw EHostCallError(call, result);
    return text.Str();
}

}  // namespace

int32_t ReadHostInteger(IIniFileReadAccs* prefs, uint32_t id)
{
    int32_t value = 0;
    const HRESULT result = prefs->ReadInteger(id, &value);
    if (result < 0)
        throw EHostCallError(FormatEx("ReadInteger(0x%.8x)", id), result);
    return value;
}

std::string ReadHostString(IIniFileReadAccs* prefs, uint32_t id)
{
    return HostText(FormatEx("ReadString(0x%.8x)", id), [&](BSTR* text) { return prefs->ReadString(id, text); });
}

std::string LocalText(ILocalize* localize, std::string_view key, std::string_view section)
{
    if (!localize)
        return std::string(key);
    // The wide strings are locals so that their buffers outlive the call made inside HostText.
    const std::u16string wideKey = Utf8ToUtf16(key);
    if (section.empty())
        return HostText("Translate(" + std::string(key) + ")",
                        [&](BSTR* text) { return localize->Translate(wideKey.c_str(), text); });
    const std::u16string wideSection = Utf8ToUtf16(section);
    return HostText("TranslateSection(" + std::string(key) + ", " + std::string(section) + ")",
                    [&](BSTR* text) { return localize->TranslateSection(wideKey.c_str(), wideSection.c_str(), text); });
}

}  // namespace zel
