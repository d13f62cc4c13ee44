// Keeps exceptions inside the security context's interface methods: an error becomes the
// method's fallback result and a line in the log book.
#pragma once

#include "foundation/LogBook.h"

#include <exception>
#include <string>

namespace zel {

template <class R, class F>
R SecGuarded(const char* method, R fallback, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        LogWriteLine(std::string("SecContext ") + method + ": " + e.what());
    } catch (...) {
        LogWriteLine(std::string("SecContext ") + method + ": unknown error");
    }
    return fallback;
}

template <class F>
void SecGuardedVoid(const char* method, F&& body)
{
    SecGuarded(method, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace zel
