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

}  // namespace zel
