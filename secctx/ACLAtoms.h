// Record atoms and enumerators: views of a store's records that a host (and the merge)
// reads one by one. They copy nothing; an atom shares its record and an enumerator holds
// its store, so neither ever reaches freed memory.
#pragma once

#include "platform/ComBase.h"

#include "include/SecContext_TLB.h"

namespace zel {

class TACLRep;

ComPtr<IEnum> MakeHiveEnum(TACLRep* store);
ComPtr<IEnum> MakePassEnum(TACLRep* store);
ComPtr<IEnum> MakeRelationEnum(TACLRep* store);

// A counted object behind its one interface: the store, its enumerators and atoms.
template <class Itf>
class TACObject : public TRefCounted, public Itf {
public:
    HRESULT QueryInterface(const IID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == Itf::iid) {
            *object = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }
};

// Fills an interface out-argument with one reference for the caller; the variable is
// taken as empty, as the interfaces ask.
template <class T>
void SetOutItf(T** out, T* value)
{
    if (!out)
        return;
    *out = value;
    if (value)
        value->AddRef();
}

}  // namespace zel
