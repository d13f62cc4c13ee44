// The rights vocabulary: switch names and ACB texts, the fields of a GID and the tests
// on identities that every rights question is made of.
#pragma once

#include "include/SecContext_TLB.h"

#include <optional>
#include <string>

namespace zel {

// A record text: absent (never set) is not the same as empty.
using TRecordText = std::optional<std::string>;

// The group number of a GID whose decimal text starts with neither 1 nor 2 (0 among
// them): no real group, so such a GID never joins a group of the system or the open one.
constexpr int32_t UNDEFINED_GROUP = -1;
// Objects whose owner GID lies in this group are open to everybody.
constexpr int32_t OPEN_GROUP = 9999;

std::string SwitchName(int switchNo);
std::string AcbToText(TACBSwitches acb);
TACBSwitches TextToAcb(const std::string& text);
std::string AcbToShortText(TACBSwitches acb);
std::string TextOrNil(const TRecordText& text);

int32_t GroupOfGID(uint32_t gid);
int32_t SubgroupOfGID(uint32_t gid);
inline bool SameGroup(uint32_t a, uint32_t b)
{
    return GroupOfGID(a) == GroupOfGID(b);
}
inline bool SameSubgroup(uint32_t a, uint32_t b)
{
    return SubgroupOfGID(a) == SubgroupOfGID(b);
}
inline bool SameUID(int32_t a, int32_t b)
{
    return a == b;
}
inline bool SameGID(uint32_t a, uint32_t b)
{
    return a == b;
}

// The relation class of the identity (curUID, curGID) to (uid, gid).
TACRelation RelationOf(int32_t uid, uint32_t gid, int32_t curUID, uint32_t curGID);

inline bool IsValidRelation(TACRelation relation)
{
    return relation <= 3;
}
inline bool HasSwitch(TACBSwitches acb, TACBSwitch sw)
{
    return (acb >> sw) & 1u;
}
inline void IncludeSwitch(TACBSwitches& acb, TACBSwitch sw)
{
    acb = static_cast<TACBSwitches>(acb | (1u << sw));
}
inline void ExcludeSwitch(TACBSwitches& acb, TACBSwitch sw)
{
    acb = static_cast<TACBSwitches>(acb & ~(1u << sw));
}

}  // namespace zel
