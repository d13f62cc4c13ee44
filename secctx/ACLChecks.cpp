// The rights questions of the store: the owner chain, the password rights, and the grants
// and revokes of single switches.
#include "platform/Guard.h"
#include "platform/WideString.h"
#include "secctx/ACLRep.h"

namespace zel {

// Walks the hive records in list order: each one before the current identity's own record must
// carry sw for the relation. Example: A has sw, B lacks it, then the current record follows: false
// at B. When the current record is first, or the list is empty, the result stays false; when it is
// absent, every record must carry sw.
bool TACLRep::CheckOwnerChain(TACRelation relation, TACBSwitch sw) const
{
    const int32_t uid = CurrentUID();
    const uint32_t gid = CurrentGID();
    bool result = false;
    for (const auto& hive : FHiveList) {
        if (hive->UID == uid && hive->GID == gid)
            break;  // the current identity's own record ends the chain
        result = HasSwitch(hive->ACB[relation], sw);
        if (!result)
            break;
    }
    return result;
}

// Gives 1 when no hive has swXtended for the relation. For each hive that has it, its pass record
// must exist (else -2) and carry sw (else 1 at once); 0 only when every such hive passes. A -2 can
// still follow earlier hives that passed.
int32_t TACLRep::CheckXtendedRights(TACRelation relation, TACBSwitch sw)
{
    int32_t result = 1;
    for (const auto& hive : FHiveList) {
        if (!HasSwitch(hive->ACB[relation], swXtended))
            continue;
        const TACPassRecord* pass = FindPass(hive->UID, hive->GID);
        if (!pass)
            return -2;
        if (!HasSwitch(pass->ACB, sw))
            return 1;
        result = 0;
    }
    return result;
}

// Order matters: the owner chain grants without any login; only then are the name and password
// needed. From the check slots a null uname or password arrives empty and gives 1 unless the chain
// grants. A bad relation returns E_INVALIDARG as an int32_t.
int32_t TACLRep::CheckSwitch(TACRelation relation, const std::string& uname, const std::string& password, TACBSwitch sw)
{
    if (!IsValidRelation(relation))
        return E_INVALIDARG;
    if (CheckOwnerChain(relation, sw))
        return 0;
    if (uname.empty() || password.empty())
        return 1;
    if (!FindFirstPassByLogin(uname, password))
        return 1;
    return CheckXtendedRights(relation, sw);
}

int32_t TACLRep::SetSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw, bool on)
{
    if (!IsValidRelation(relation))
        return E_INVALIDARG;
    const int32_t uid = CurrentUID();
    const uint32_t gid = CurrentGID();
    // The current record is made in every case, also when the password path below fails.
    TACHiveRecord& hive = FindOrAddHive(uid, gid);
    TACBSwitches* acb = &hive.ACB[relation];
    // With trGrp 0 the switch is set in the current identity's hive ACB; otherwise it goes into
    // that identity's pass record, and without one the result is -1. trLvl is used only in the
    // second case.
    if (trGrp != 0) {
        TACPassRecord* pass = FindPass(uid, gid);
        if (!pass)
            return -1;
        // A revoke links the pass record exactly as a grant does.
        LinkPass(pass, trGrp, trLvl);
        acb = &pass->ACB;
    }
    if (on)
        IncludeSwitch(*acb, sw);
    else
        ExcludeSwitch(*acb, sw);
    return 0;
}

// A grant is SetSwitch with on true; the return codes are those of SetSwitch.
int32_t TACLRep::GrantSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw)
{
    return SetSwitch(relation, trGrp, trLvl, sw, true);
}

// A revoke is SetSwitch with on false and links the pass record the same way.
int32_t TACLRep::RevokeSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw)
{
    return SetSwitch(relation, trGrp, trLvl, sw, false);
}

// --- IACLRep slots ---

#define ZEL_ACL_GRANT(Method, Impl, Switch)                                            \
    int32_t TACLRep::Method(TACRelation relation, uint32_t trGrp, uint32_t trLvl)      \
    {                                                                                  \
        return Guarded<int32_t>(ACLReport(#Method), E_UNEXPECTED,                      \
                                [&] { return Impl(relation, trGrp, trLvl, Switch); }); \
    }

// Each line defines one interface slot that passes a fixed switch to GrantSwitch or RevokeSwitch
// and returns E_UNEXPECTED when the guarded call fails.
ZEL_ACL_GRANT(GrantAppend, GrantSwitch, swAppend)
ZEL_ACL_GRANT(GrantAuthor, GrantSwitch, swAuthor)
ZEL_ACL_GRANT(GrantRead, GrantSwitch, swRead)
ZEL_ACL_GRANT(GrantRedline, GrantSwitch, swRedline)
ZEL_ACL_GRANT(GrantWrite, GrantSwitch, swWrite)
ZEL_ACL_GRANT(GrantDelete, GrantSwitch, swDelete)
ZEL_ACL_GRANT(RevokeAppend, RevokeSwitch, swAppend)
ZEL_ACL_GRANT(RevokeAuthor, RevokeSwitch, swAuthor)
ZEL_ACL_GRANT(RevokeRead, RevokeSwitch, swRead)
ZEL_ACL_GRANT(RevokeRedline, RevokeSwitch, swRedline)
ZEL_ACL_GRANT(RevokeWrite, RevokeSwitch, swWrite)
ZEL_ACL_GRANT(RevokeDelete, RevokeSwitch, swDelete)
#undef ZEL_ACL_GRANT

#define ZEL_ACL_CHECK(Method, Switch)                                                                                  \
    int32_t TACLRep::Method(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t, int32_t)   \
    {                                                                                                                  \
        return Guarded<int32_t>(ACLReport(#Method), E_UNEXPECTED,                                                      \
                                [&] { return CheckSwitch(relation, WideToStr(uname), WideToStr(password), Switch); }); \
    }

ZEL_ACL_CHECK(CheckAppend, swAppend)
ZEL_ACL_CHECK(CheckAuthor, swAuthor)
ZEL_ACL_CHECK(CheckRead, swRead)
ZEL_ACL_CHECK(CheckRedline, swRedline)
ZEL_ACL_CHECK(CheckWrite, swWrite)
ZEL_ACL_CHECK(CheckDelete, swDelete)
#undef ZEL_ACL_CHECK

}  // namespace zel
