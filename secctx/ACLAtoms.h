// Record atoms and enumerators: views of a store's records that a host (and the merge)
// reads one by one. They copy nothing; an atom shares its record and an enumerator holds
// its store, so neither ever reaches freed memory.
#pragma once

#include "ComBase.h"

#include <SecContext_TLB.h>

namespace zel {

class TACLRep;

ComPtr<IEnum> MakeHiveEnum(TACLRep* store);
ComPtr<IEnum> MakePassEnum(TACLRep* store);
ComPtr<IEnum> MakeRelationEnum(TACLRep* store);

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
