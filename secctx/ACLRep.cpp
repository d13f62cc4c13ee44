/*
 * TACLRep keeps three record lists. Hive records hold an ACB per relation class and three texts
 * for each (uid, gid). Pass records hold a login name and a keyed password digest. Relation
 * records are keyed by (LINK, TrGrp, TrLvl). A pass record reaches its relations through a LINK
 * number taken from FNextLink. Deleting a hive deletes that identity's passes, and deleting a pass
 * deletes its relations. The current identity is asked of the owner link on each call and is (0,
 * 0) once the owner is gone. The pass searches share FPassCursor, which deletes by index depend
 * on.
 */
#include "secctx/ACLRep.h"

#include "foundation/CI_Crypto.h"
#include "platform/Guard.h"
#include "platform/WideString.h"
#include "secctx/ACLAtoms.h"
#include "secctx/ACLKeys.h"

#include <algorithm>

namespace zel {

ComPtr<TACLRep> TACLRep::Create(TACLOwnerRef owner)
{
    // The constructor is private, so Create is the only way to make a store.
    return ComPtr<TACLRep>(new TACLRep(std::move(owner)));
}

TACLRep::TACLRep(TACLOwnerRef owner) : FOwner(std::move(owner)), FVersion(ACLFormatVersion) {}

TACLRep::~TACLRep()
{
    // Hives go first; through DeleteHive their passes and those passes' relations go with them.
    ClearHives();
    ClearPasses();
    ClearRelations();
}

int32_t TACLRep::CurrentUID() const
{
    IACLOwner* owner = GetOwnerCtx();
    // The owner's unsigned UID is stored as int32_t, like the UID fields of the records.
    return owner ? static_cast<int32_t>(owner->GetUID()) : 0;
}

uint32_t TACLRep::CurrentGID() const
{
    IACLOwner* owner = GetOwnerCtx();
    return owner ? owner->GetGID() : 0;
}

// --- record lists ---

TACHiveRecord* TACLRep::FindHive(int32_t uid, uint32_t gid, int32_t* index) const
{
    // Linear search for the first match; the index reports -1 when there is none.
    for (size_t i = 0; i < FHiveList.size(); ++i) {
        if (FHiveList[i]->UID == uid && FHiveList[i]->GID == gid) {
            if (index)
                *index = static_cast<int32_t>(i);
            return FHiveList[i].get();
        }
    }
    if (index)
        *index = -1;
    return nullptr;
}

TACHiveRecord& TACLRep::FindOrAddHive(int32_t uid, uint32_t gid)
{
    if (TACHiveRecord* found = FindHive(uid, gid))
        return *found;
    return AppendHive(uid, gid);
}

TACHiveRecord& TACLRep::AppendHive(int32_t uid, uint32_t gid)
{
    // The records are shared_ptrs so that atoms viewing them keep them alive.
    auto hive = std::make_shared<TACHiveRecord>();
    hive->UID = uid;
    hive->GID = gid;
    FHiveList.push_back(hive);
    return *hive;
}

bool TACLRep::DeleteHive(int32_t index)
{
    // HiveAt checks the bounds, so a bad index answers false and erases nothing.
    const auto hive = HiveAt(index);
    if (!hive)
        return false;
    // The identity's pass records (and their relations) are removed before the hive itself.
    DeletePassesOf(hive->UID, hive->GID);
    FHiveList.erase(FHiveList.begin() + index);
    return true;
}

void TACLRep::ClearHives()
{
    // Always deleting the last record means no erase shifts the others.
    while (!FHiveList.empty())
        DeleteHive(HiveCount() - 1);
}

TACPassRecord& TACLRep::AddPass(int32_t uid, uint32_t gid, TACBSwitches acb, std::string_view uname,
                                std::string_view pass)
{
    auto record = std::make_shared<TACPassRecord>();
    record->UID = uid;
    record->GID = gid;
    record->ACB = acb;
    AssignRecordText(record->UNAME, uname);
    AssignRecordText(record->PASS, pass);
    FPassList.push_back(record);
    return *record;
}

TACPassRecord* TACLRep::FindPass(int32_t uid, uint32_t gid)
{
    // FPassCursor is left on the hit, or at PassCount when nothing matches.
    for (FPassCursor = 0; FPassCursor < PassCount(); ++FPassCursor) {
        TACPassRecord* pass = FPassList[static_cast<size_t>(FPassCursor)].get();
        if (pass->GID == gid && pass->UID == uid)
            return pass;
    }
    return nullptr;
}

TACPassRecord* TACLRep::ScanPassByLogin(const std::string& uname, const std::string& digest, int32_t from)
{
    // A negative start is clamped to 0. Absent UNAME or PASS compare as empty strings.
    for (FPassCursor = std::max(from, 0); FPassCursor < PassCount(); ++FPassCursor) {
        TACPassRecord* pass = FPassList[static_cast<size_t>(FPassCursor)].get();
        if (pass->UNAME.value_or("") == uname && pass->PASS.value_or("") == digest)
            return pass;
    }
    return nullptr;
}

TACPassRecord* TACLRep::FindFirstPassByLogin(const std::string& uname, const std::string& password)
{
    // The password is digested with PasswordKey before the scan, so stored PASS values must have
    // been made with the same key.
    return ScanPassByLogin(uname, KeyedDigestA(password, ACLKeys().PasswordKey), 0);
}

TACPassRecord* TACLRep::FindNextPassByLogin(const std::string& uname, const std::string& password)
{
    // Resumes one past the last hit; correct only if FPassCursor has not moved since.
    return ScanPassByLogin(uname, KeyedDigestA(password, ACLKeys().PasswordKey), FPassCursor + 1);
}

TACPassRecord* TACLRep::FindPassByLogin(const std::string& uname, const std::string& password, int32_t uid,
                                        uint32_t gid)
{
    TACPassRecord* pass = FindFirstPassByLogin(uname, password);
    // Steps through every record with this name and password until one belongs to (uid, gid). The
    // cursor ends on it.
    while (pass && !(pass->UID == uid && pass->GID == gid))
        pass = FindNextPassByLogin(uname, password);
    return pass;
}

bool TACLRep::DeletePass(int32_t index)
{
    const auto pass = PassAt(index);
    if (!pass)
        return false;
    // The linked relations are removed before the pass record is erased.
    DeleteRelationsOf(pass->LINK);
    FPassList.erase(FPassList.begin() + index);
    return true;
}

bool TACLRep::DeletePassesOf(int32_t uid, uint32_t gid)
{
    bool removed = false;
    // Going backwards keeps the not-yet-visited indices valid after each erase. Once a record is
    // removed, removed stays true.
    for (int32_t i = PassCount() - 1; i >= 0; --i) {
        const auto& pass = FPassList[static_cast<size_t>(i)];
        if (pass->UID == uid && pass->GID == gid)
            removed = DeletePass(i) || removed;
    }
    return removed;
}

void TACLRep::ClearPasses()
{
    while (!FPassList.empty())
        DeletePass(PassCount() - 1);
}

TACRelationRecord* TACLRep::FindRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl) const
{
    for (const auto& r : FRelationList)
        if (r->LINK == link && r->TrGrp == trGrp && r->TrLvl == trLvl)
            return r.get();
    return nullptr;
}

TACRelationRecord& TACLRep::FindOrAddRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl)
{
    if (TACRelationRecord* found = FindRelation(link, trGrp, trLvl))
        return *found;
    return AppendRelation(link, trGrp, trLvl);
}

TACRelationRecord& TACLRep::AppendRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl)
{
    auto r = std::make_shared<TACRelationRecord>();
    r->LINK = link;
    r->TrGrp = trGrp;
    r->TrLvl = trLvl;
    FRelationList.push_back(r);
    return *r;
}

bool TACLRep::DeleteRelation(int32_t index)
{
    if (!RelationAt(index))
        return false;
    FRelationList.erase(FRelationList.begin() + index);
    return true;
}

void TACLRep::DeleteRelationsOf(uint32_t link)
{
    // LINK 0 marks an unlinked pass, so relations stored with LINK 0 are never deleted here.
    if (link == 0)
        return;
    for (int32_t i = RelationCount() - 1; i >= 0; --i)
        if (FRelationList[static_cast<size_t>(i)]->LINK == link)
            DeleteRelation(i);
}

void TACLRep::ClearRelations()
{
    while (!FRelationList.empty())
        DeleteRelation(RelationCount() - 1);
}

void TACLRep::LinkPass(TACPassRecord* pass, uint32_t trGrp, uint32_t trLvl)
{
    if (!pass)
        return;
    // The number is given on first link. With FNextLink 5, the pass gets 5 and the next link will
    // be 6. FindOrAddRelation keeps each (LINK, TrGrp, TrLvl) only once.
    if (pass->LINK == 0)
        pass->LINK = FNextLink++;
    FindOrAddRelation(pass->LINK, trGrp, trLvl);
}

void TACLRep::AssignRecordText(TRecordText& field, std::string_view text)
{
    // The text is cut at the first zero byte, so "a\0b" stores "a". With no zero byte, npos keeps
    // the whole text.
    const size_t zero = text.find('\0');
    field = std::string(text.substr(0, zero));
}

bool TACLRep::FitsRecordText(std::string_view text)
{
    // For example, 65534 bytes fit and 65535 do not; bytes after a zero byte are not counted.
    return text.substr(0, text.find('\0')).size() <= MaxRecordText;
}

void TACLRep::RaiseNextLinkAboveLinks()
{
    uint32_t highest = 0;
    for (const auto& pass : FPassList)
        highest = std::max(highest, pass->LINK);
    for (const auto& relation : FRelationList)
        highest = std::max(highest, relation->LINK);
    // With links 3 and 7 and FNextLink 2, FNextLink becomes 8. If a LINK is UINT32_MAX, there is
    // no higher number and FNextLink is left as it is.
    if (highest != UINT32_MAX && FNextLink <= highest)
        FNextLink = highest + 1;
}

// --- IACLRep: identity, texts, lists ---

TACRelation TACLRep::GetRelation(int32_t uid, uint32_t gid)
{
    // The relation of the given identity is judged against the current one; an exception answers
    // 3.
    return Guarded<TACRelation>(ACLReport("GetRelation"), 3,
                                [&] { return RelationOf(uid, gid, CurrentUID(), CurrentGID()); });
}

void TACLRep::Clear()
{
    GuardedVoid(ACLReport("Clear"), [&] {
        // Same order as the destructor.
        ClearHives();
        ClearPasses();
        ClearRelations();
    });
}

void TACLRep::CurrentHive(TACHiveRec* record)
{
    if (!record)
        return;
    *record = TACHiveRec{};
    GuardedVoid(ACLReport("CurrentHive"), [&] {
        const TACHiveRecord* hive = FindHive(CurrentUID(), CurrentGID());
        if (!hive)
            return;
        record->UID = hive->UID;
        record->GID = hive->GID;
        std::copy(std::begin(hive->ACB), std::end(hive->ACB), record->ACB);
        // The pointers point into the hive record's strings and stay valid only while that text is
        // unchanged. An absent text gives null.
        auto text = [](const TRecordText& t) { return t ? t->c_str() : nullptr; };
        record->LicenseeName = text(hive->LicenseeName);
        record->Autor = text(hive->Autor);
        record->Comment = text(hive->Comment);
    });
}

bool TACLRep::IsEmpty()
{
    // Only hive records count; passes and relations are ignored.
    return FHiveList.empty();
}

void TACLRep::HiveEnum(IEnum** enumerator)
{
    GuardedVoid(ACLReport("HiveEnum"), [&] { SetOutItf<IEnum>(enumerator, MakeHiveEnum(this).Get()); });
}

void TACLRep::PassEnum(IEnum** enumerator)
{
    GuardedVoid(ACLReport("PassEnum"), [&] { SetOutItf<IEnum>(enumerator, MakePassEnum(this).Get()); });
}

void TACLRep::RelationEnum(IEnum** enumerator)
{
    GuardedVoid(ACLReport("RelationEnum"), [&] { SetOutItf<IEnum>(enumerator, MakeRelationEnum(this).Get()); });
}

void TACLRep::GetHiveText(TRecordText TACHiveRecord::*field, int32_t uid, uint32_t gid, BSTR* text)
{
    if (!text)
        return;
    *text = nullptr;
    GuardedVoid(ACLReport("GetText"), [&] {
        // A uid of -1 means the current identity's record. A missing record gives an empty text.
        const TACHiveRecord* hive = uid == -1 ? FindHive(CurrentUID(), CurrentGID()) : FindHive(uid, gid);
        SetOutText(text, hive ? (hive->*field).value_or("") : std::string());
    });
}

int32_t TACLRep::SetHiveText(TRecordText TACHiveRecord::*field, const char16_t* text)
{
    return Guarded<int32_t>(ACLReport("SetText"), E_UNEXPECTED, [&] {
        const std::string value = WideToStr(text);
        // A text that is too long is refused before any hive record is created.
        if (!FitsRecordText(value))
            return E_INVALIDARG;
        // Setting a text creates the current identity's hive record if it has none.
        TACHiveRecord& hive = FindOrAddHive(CurrentUID(), CurrentGID());
        AssignRecordText(hive.*field, value);
        return 0;
    });
}

void TACLRep::GetAutor(int32_t uid, uint32_t gid, BSTR* text)
{
    GetHiveText(&TACHiveRecord::Autor, uid, gid, text);
}
int32_t TACLRep::SetAutor(const char16_t* text)
{
    return SetHiveText(&TACHiveRecord::Autor, text);
}
void TACLRep::GetComment(int32_t uid, uint32_t gid, BSTR* text)
{
    GetHiveText(&TACHiveRecord::Comment, uid, gid, text);
}
int32_t TACLRep::SetComment(const char16_t* text)
{
    return SetHiveText(&TACHiveRecord::Comment, text);
}
void TACLRep::GetLicenseeName(int32_t uid, uint32_t gid, BSTR* text)
{
    GetHiveText(&TACHiveRecord::LicenseeName, uid, gid, text);
}
int32_t TACLRep::SetLicenseeName(const char16_t* text)
{
    return SetHiveText(&TACHiveRecord::LicenseeName, text);
}

void TACLRep::CreateEmpty(IACLRep** store)
{
    // The new empty store shares this store's owner link.
    GuardedVoid(ACLReport("CreateEmpty"), [&] { SetOutItf<IACLRep>(store, Create(FOwner).Get()); });
}

}  // namespace zel
