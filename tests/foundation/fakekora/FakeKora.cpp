// A stand-in for libKORA.so for the binding tests: it exports DllCanUnloadNow and
// KORA_ClientItf (objects that count themselves) but no KORA_ServerItf.
#include "include/KORA.h"

#include <atomic>

namespace {

std::atomic<int32_t> gLive{0};

class TFakeObject final : public IUnknown {
public:
    TFakeObject() { ++gLive; }
    HRESULT QueryInterface(const IID&, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++FRefs; }
    uint32_t Release() override
    {
        const uint32_t left = --FRefs;
        if (left == 0) {
            --gLive;
            delete this;
        }
        return left;
    }

private:
    std::atomic<uint32_t> FRefs{1};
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
    *out = reinterpret_cast<IVantClient*>(static_cast<IUnknown*>(new TFakeObject));
    if (old)
        old->Release();
}
}
