// Calls into the host's interfaces that may fail. A failing call (a negative result) raises
// EHostCallError, so that the steps around it can catch it where they are meant to and let
// it pass where they are not.
#pragma once

#include "include/SecContext_TLB.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zel {

class EHostCallError : public std::runtime_error {
public:
    EHostCallError(const std::string& call, HRESULT code);
    HRESULT Code() const { return FCode; }

private:
    HRESULT FCode;
};

int32_t ReadHostInteger(IIniFileReadAccs* prefs, uint32_t id);
std::string ReadHostString(IIniFileReadAccs* prefs, uint32_t id);

// The text of key in section from the localiser: the key itself without a localiser,
// Translate without a section, TranslateSection with one.
std::string LocalText(ILocalize* localize, std::string_view key, std::string_view section);

}  // namespace zel
