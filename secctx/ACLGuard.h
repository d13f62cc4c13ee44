// Keeps exceptions inside the rights store's interface methods: an error becomes the
// method's fallback result and a line in the log book.
#pragma once

#include "foundation/LogBook.h"

#include <exception>
#include <string>

namespace zel {

template <class R, class F>
R ACLGuarded(const char* method, R fallback, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        LogWriteLine(std::string("SecContext ACLRep.") + method + ": " + e.what());
    } catch (...) {
        LogWriteLine(std::string("SecContext ACLRep.") + method + ": unknown error");
    }
    return fallback;
}

template <class F>
void ACLGuardedVoid(const char* method, F&& body)
{
    ACLGuarded(method, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace zel
