#include "platform/ThrowSite.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstring>

namespace zel {

namespace {

struct TWalk {
    bool InThrow = false;  // the last frame seen belongs to the throw machinery
    const void* Site = nullptr;
    int Frames = 0;
};

bool IsThrowFunction(const void* ip)
{
    Dl_info info{};
    if (!::dladdr(ip, &info) || !info.dli_sname)
        return false;
    return std::strstr(info.dli_sname, "__cxa_throw") || std::strstr(info.dli_sname, "__cxa_rethrow");
}

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* data)
{
    auto* walk = static_cast<TWalk*>(data);
    if (++walk->Frames > 256)
        return _URC_END_OF_STACK;
    const void* ip = reinterpret_cast<const void*>(_Unwind_GetIP(context));
    if (!ip)
        return _URC_NO_REASON;
    // A return address may sit just past its function's end (a call to a function that
    // does not return), so the function is looked up one byte before it.
    if (IsThrowFunction(static_cast<const char*>(ip) - 1)) {
        walk->InThrow = true;
        return _URC_NO_REASON;
    }
    if (walk->InThrow) {
        walk->Site = ip;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

}  // namespace

const void* ThrowSiteAddress()
{
    TWalk walk;
    _Unwind_Backtrace(&VisitFrame, &walk);
    return walk.Site;
}

}  // namespace zel
