// Passwords of the rights store (set, remove, check, whether one is needed) and the
// take-over of another identity's record with its take-over code.
#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/CI_Crypto.h"
#include "platform/Guard.h"
#include "platform/LocalTime.h"
#include "platform/WideString.h"
#include "secctx/ACLKeys.h"
#include "secctx/ACLRep.h"

#include <cstdio>

namespace zel {

std::string TakeOverCode(uint32_t gid, uint32_t uid)
{
    // Eight hex digits plus the terminating zero.
    char text[9];
    // The two ids are combined with a bitwise OR before formatting. For example, gid 0x10 and uid
    // 0x2 give "00000012".
    std::snprintf(text, sizeof text, "%.8X", gid | uid);
    std::string code = text;
    KeyedDigestB(code, ACLKeys().TakeOverKey);
    return code;
}

int32_t TACLRep::SetPassword(const char16_t* uname, const char16_t* password, TACBSwitches acb, TACRelation relation)
{
    return Guarded<int32_t>(ACLReport("SetPassword"), E_UNEXPECTED, [&]() -> int32_t {
        // The relation is checked before anything in the store changes.
        if (!IsValidRelation(relation))
            return E_INVALIDARG;
        const std::string name = WideToStr(uname);
        const std::string digest = KeyedDigestA(WideToStr(password), ACLKeys().PasswordKey);
        // The length is checked on the digest, because that is what goes into PASS.
        if (!FitsRecordText(name) || !FitsRecordText(digest))
            return E_INVALIDARG;
        const int32_t uid = CurrentUID();
        const uint32_t gid = CurrentGID();
        TACHiveRecord* hive = FindHive(uid, gid);
        // Returns -3 when the current identity has no hive record; nothing has been changed yet.
        if (!hive)
            return -3;
        // Marks the relation in the current hive's ACB with swXtended. NeedsPassword reads this
        // switch on earlier hives.
        IncludeSwitch(hive->ACB[relation], swXtended);
        // Each identity keeps one pass record here: it is overwritten if found, otherwise added.
        // FindPass moves FPassCursor.
        if (TACPassRecord* pass = FindPass(uid, gid)) {
            pass->ACB = acb;
            AssignRecordText(pass->UNAME, name);
            AssignRecordText(pass->PASS, digest);
        } else {
            AddPass(uid, gid, acb, name, digest);
        }
        return 0;
    });
}

int32_t TACLRep::RemovePassword(const char16_t* uname, const char16_t* password, TACRelation relation)
{
    return Guarded<int32_t>(ACLReport("RemovePassword"), E_UNEXPECTED, [&]() -> int32_t {
        if (!IsValidRelation(relation))
            return E_INVALIDARG;
        const int32_t uid = CurrentUID();
        const uint32_t gid = CurrentGID();
        TACHiveRecord* hive = FindHive(uid, gid);
        if (!hive)
            return -5;
        // The switch is cleared before the login is looked up. An unknown name or password still
        // returns -5, with the switch already cleared.
        ExcludeSwitch(hive->ACB[relation], swXtended);
        if (!FindPassByLogin(WideToStr(uname), WideToStr(password), uid, gid))
            return -5;
        // FindPassByLogin leaves FPassCursor on the matching record. DeletePass relies on that, so
        // no other pass search may run in between.
        DeletePass(FPassCursor);
        return 0;
    });
}

int32_t TACLRep::CheckPassword(const char16_t* uname, const char16_t* password)
{
    // The login is matched against pass records of any identity. No match and an exception both
    // answer -2.
    return Guarded<int32_t>(ACLReport("CheckPassword"), -2,
                            [&] { return FindFirstPassByLogin(WideToStr(uname), WideToStr(password)) ? 0 : -2; });
}

int32_t TACLRep::RemoveAllPasswords()
{
    return Guarded<int32_t>(ACLReport("RemoveAllPasswords"), E_UNEXPECTED, [&]() -> int32_t {
        const int32_t uid = CurrentUID();
        const uint32_t gid = CurrentGID();
        TACHiveRecord* hive = FindHive(uid, gid);
        if (!hive)
            return -5;
        // Clears swXtended in all four relation classes before the pass records are deleted. It
        // stays cleared even when the result is -5.
        for (TACBSwitches& acb : hive->ACB)
            ExcludeSwitch(acb, swXtended);
        return DeletePassesOf(uid, gid) ? 0 : -5;
    });
}

int32_t TACLRep::NeedsPassword()
{
    return Guarded<int32_t>(ACLReport("NeedsPassword"), E_UNEXPECTED, [&]() -> int32_t {
        // With no pass or no hive records, a password is always asked for.
        if (FPassList.empty() || FHiveList.empty())
            return 1;
        const int32_t uid = CurrentUID();
        const uint32_t gid = CurrentGID();
        // The identity of the first hive record always needs a password.
        if (FHiveList.front()->GID == gid && FHiveList.front()->UID == uid)
            return 1;
        int32_t index = -1;
        // An identity without its own hive record needs none.
        if (!FindHive(uid, gid, &index))
            return 0;
        // Walks the hives listed before the current one, nearest first. For hives [A, B, C] with C
        // current, it checks B, then A. Any earlier holder whose ACB for its relation to the
        // current identity carries swXtended lifts the need.
        for (int32_t i = index - 1; i >= 0; --i) {
            const TACHiveRecord& holder = *FHiveList[static_cast<size_t>(i)];
            const TACRelation relation = RelationOf(holder.UID, holder.GID, uid, gid);
            if (HasSwitch(holder.ACB[relation], swXtended))
                return 0;
        }
        return 1;
    });
}

// Through the interface methods, each of which keeps its own failure, so that one right that
// cannot be set does not stop the others.
void TACLRep::SetEveryRight(bool on)
{
    using TRightMethod = int32_t (TACLRep::*)(TACRelation, uint32_t, uint32_t);
    // Six rights applied to relation classes 0 to 3. With trGrp 0, SetSwitch writes them into the
    // current hive record. Their return codes are ignored.
    static constexpr TRightMethod grants[] = {&TACLRep::GrantAppend,  &TACLRep::GrantAuthor, &TACLRep::GrantRead,
                                              &TACLRep::GrantRedline, &TACLRep::GrantWrite,  &TACLRep::GrantDelete};
    static constexpr TRightMethod revokes[] = {&TACLRep::RevokeAppend,  &TACLRep::RevokeAuthor, &TACLRep::RevokeRead,
                                               &TACLRep::RevokeRedline, &TACLRep::RevokeWrite,  &TACLRep::RevokeDelete};
    for (TACRelation r = 0; r < 4; ++r) {
        for (TRightMethod method : on ? grants : revokes)
            (this->*method)(r, 0, 0);
    }
}

HRESULT TACLRep::TakeOver(uint32_t gid, uint32_t uid, const char16_t* code)
{
    return Guarded<HRESULT>(ACLReport("TakeOver"), E_UNEXPECTED, [&]() -> HRESULT {
        IACLOwner* owner = GetOwnerCtx();
        // Without an owner, no identity can be switched.
        if (!owner)
            return E_FAIL;
        // The expected code is built from the same gid and uid and compared in UTF-16.
        if (Utf8ToUtf16(TakeOverCode(gid, uid)) != WideView(code))
            return E_FAIL;

        // Every step runs whatever the one before answered; a failure in the middle keeps
        // what was done, but the caller's identity always comes back.
        uint32_t savedUID = owner->GetUID();
        // The caller's identity is saved so it can be restored even after an exception in the
        // steps below.
        uint32_t savedGID = owner->GetGID();
        HRESULT result = S_OK;
        try {
            uint32_t newUID = uid;
            uint32_t newGID = gid;
            // While the target identity is set, SetComment (which adds its hive record if
            // missing), RemoveAllPasswords and SetEveryRight(true) act on the target's record.
            owner->SetIdentityValue(valUID, &newUID);
            owner->SetIdentityValue(valGID, &newGID);
            SetComment(
                Utf8ToUtf16(FormatEx("Taken over %r0 with Password by %s", LocalNow(), GetLoginUserName())).c_str());
            RemoveAllPasswords();
            SetEveryRight(true);
        } catch (...) {
            result = E_UNEXPECTED;
        }
        // Restored on both paths before the result is looked at.
        owner->SetIdentityValue(valUID, &savedUID);
        owner->SetIdentityValue(valGID, &savedGID);
        if (result != S_OK)
            return result;
        // Back under the caller's identity: the caller's own record gets a comment, loses its
        // passwords, and has every right revoked.
        SetComment(Utf8ToUtf16(FormatEx("%r0 with Password by %s", LocalNow(), GetLoginUserName())).c_str());
        RemoveAllPasswords();
        SetEveryRight(false);
        return S_OK;
    });
}

}  // namespace zel
