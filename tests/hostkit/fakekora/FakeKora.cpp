// A stand-in for libKORA.so for the binding tests: it exports DllCanUnloadNow and
// KORA_ClientItf (objects that count themselves) but no KORA_ServerItf.
#include "include/KORA.h"
#include "platform/ComBase.h"

#include <atomic>

namespace {

std::atomic<int32_t> gLive{0};

class TFakeObject final : public zel::TComObject<IUnknown> {
public:
    TFakeObject() : TComObject(&gLive) {}
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t DllCanUnloadNow(void)
{
    return gLive.load() == 0 ? S_OK : S_FALSE;
}

// Stores a new object with one reference for the caller; releases what the variable held.
__attribute__((visibility("default"))) void KORA_ClientItf(IVantClient** out)
{
    IUnknown* old = reinterpret_cast<IUnknown*>(*out);
    IUnknown* object = new TFakeObject;
    object->AddRef();
    *out = reinterpret_cast<IVantClient*>(object);
    if (old)
        old->Release();
}
}
