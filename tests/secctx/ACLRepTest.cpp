// The rights store: owner chain, password rights, grants and revokes, links, texts,
// enumerators and atoms, and refused relation classes.
#include "foundation/CI_Crypto.h"
#include "secctx/ACLKeys.h"
#include "tests/common/CallSlot.h"
#include "tests/secctx/ACLTestSupport.h"

#include <filesystem>

using namespace zel;
using namespace zeltest;

namespace {

constexpr uint32_t Gid = 2000123001u;  // group 123, subgroup 1
constexpr uint32_t ForeignGid = 2000777001u;

using TCheck = int32_t (TACLRep::*)(TACRelation, const char16_t*, const char16_t*, int32_t, int32_t);
using TGrant = int32_t (TACLRep::*)(TACRelation, uint32_t, uint32_t);

const TCheck AllChecks[] = {&TACLRep::CheckAppend,  &TACLRep::CheckAuthor, &TACLRep::CheckRead,
                            &TACLRep::CheckRedline, &TACLRep::CheckWrite,  &TACLRep::CheckDelete};
const TGrant AllGrants[] = {&TACLRep::GrantAppend,  &TACLRep::GrantAuthor, &TACLRep::GrantRead,
                            &TACLRep::GrantRedline, &TACLRep::GrantWrite,  &TACLRep::GrantDelete};
const TGrant AllRevokes[] = {&TACLRep::RevokeAppend,  &TACLRep::RevokeAuthor, &TACLRep::RevokeRead,
                             &TACLRep::RevokeRedline, &TACLRep::RevokeWrite,  &TACLRep::RevokeDelete};

std::string Digest(const std::string& password)
{
    return KeyedDigestA(password, ACLKeys().PasswordKey);
}

}  // namespace

class ACLRep : public ACLFixture {
protected:
    int32_t Check(TCheck check, TACRelation relation, const std::string& name = "", const std::string& pw = "")
    {
        return (Store.Get()->*check)(relation, W(name).c_str(), W(pw).c_str(), 0, 0);
    }
    // Makes the record of (uid, Gid) as that identity and grants it the given switches for
    // relation class 2.
    void Holder(int32_t uid, std::initializer_list<TGrant> grants)
    {
        As(uid, Gid);
        Store->SetComment(u"holder");
        for (TGrant g : grants)
            (Store.Get()->*g)(2, 0, 0);
    }
};

TEST_F(ACLRep, EmptyStoreGrantsNothing)
{
    As(1, Gid);
    Store->AddPass(9, ForeignGid, 0x7F, "user", Digest("pw"));  // accepted credentials, no holder
    EXPECT_TRUE(Store->IsEmpty());
    for (TCheck check : AllChecks)
        for (TACRelation r = 0; r < 4; ++r) {
            EXPECT_EQ(Check(check, r), 1);
            EXPECT_EQ(Check(check, r, "user", "pw"), 1);
        }
}

TEST_F(ACLRep, OwnerChain)
{
    // Chain B, C, A with A current: both holders before A must pass the right on.
    Holder(2, {&TACLRep::GrantRead, &TACLRep::GrantWrite});
    Holder(3, {&TACLRep::GrantRead});
    Holder(1, {&TACLRep::GrantRead, &TACLRep::GrantWrite, &TACLRep::GrantDelete});
    As(1, Gid);
    EXPECT_EQ(Check(&TACLRep::CheckRead, 2), 0);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 2), 1);   // C does not pass write on
    EXPECT_EQ(Check(&TACLRep::CheckDelete, 2), 1);  // A's own record does not count
    EXPECT_EQ(Check(&TACLRep::CheckRead, 3), 1);    // granted for class 2 only

    // B heads the chain: nothing reaches it, whatever the others grant.
    As(2, Gid);
    EXPECT_EQ(Check(&TACLRep::CheckRead, 2), 1);

    // D has no record: the whole chain must grant; a later text appends D at the end.
    As(4, Gid);
    EXPECT_EQ(Check(&TACLRep::CheckRead, 2), 0);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 2), 1);
    EXPECT_EQ(Store->SetComment(u"late"), 0);
    ASSERT_EQ(Store->HiveCount(), 4);
    EXPECT_EQ(Store->HiveAt(3)->UID, 4);
}

TEST_F(ACLRep, PasswordRights)
{
    // B offers password rights to foreigners; B's password opens write only.
    As(2, Gid);
    Store->SetComment(u"B");
    ASSERT_EQ(Store->SetPassword(u"user", u"secret", 1u << swWrite, 3), 0);
    EXPECT_EQ(Store->HiveAt(0)->ACB[3], 1u << swXtended);

    As(50, ForeignGid);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 3, "user", "secret"), 0);
    EXPECT_EQ(Check(&TACLRep::CheckDelete, 3, "user", "secret"), 1);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 3, "", ""), 1);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 3, "user", "wrong"), 1);
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 3, "User", "secret"), 1);

    // A holder that offers password rights without a password record: inconsistent.
    Store->AddPass(77, ForeignGid, 0, "other", Digest("pw2"));
    ASSERT_TRUE(Store->DeletePassesOf(2, Gid));
    EXPECT_EQ(Check(&TACLRep::CheckWrite, 3, "other", "pw2"), -2);
}

TEST_F(ACLRep, GrantsRevokesAndLinks)
{
    As(1, Gid);
    EXPECT_EQ(Store->GrantWrite(2, 0, 0), 0);
    ASSERT_EQ(Store->HiveCount(), 1);
    EXPECT_EQ(Store->HiveAt(0)->ACB[2], 1u << swWrite);

    EXPECT_EQ(Store->GrantRead(0, 7, 3), -1);  // no pass record yet
    Store->AddPass(1, Gid, 0, "u", Digest("p"));
    EXPECT_EQ(Store->GrantRead(0, 7, 3), 0);
    EXPECT_EQ(Store->GrantRead(0, 7, 3), 0);
    const auto pass = Store->PassAt(0);
    EXPECT_EQ(pass->LINK, 1u);
    EXPECT_EQ(Store->NextLink(), 2u);
    EXPECT_EQ(Store->RelationCount(), 1);
    EXPECT_EQ(pass->ACB, 1u << swRead);
    EXPECT_EQ(Store->RevokeRead(0, 7, 4), 0);
    EXPECT_EQ(Store->RelationCount(), 2);
    EXPECT_NE(Store->FindRelation(1, 7, 4), nullptr);
    EXPECT_EQ(pass->ACB, 0);

    // Revoke with TrGrp 0 for a new identity appends its record with empty ACBs.
    As(5, Gid);
    EXPECT_EQ(Store->RevokeWrite(1, 0, 0), 0);
    ASSERT_EQ(Store->HiveCount(), 2);
    EXPECT_EQ(Store->HiveAt(1)->ACB[1], 0);
    EXPECT_EQ(Store->RevokeWrite(1, 9, 9), -1);

    // Links go on after Clear; removing a pass removes all relations of its link.
    Store->Clear();
    EXPECT_TRUE(Store->IsEmpty());
    As(1, Gid);
    Store->AddPass(1, Gid, 0, "u", Digest("p"));
    Store->FindOrAddRelation(99, 0, 0);
    Store->GrantRead(0, 1, 1);
    Store->FindOrAddRelation(98, 0, 0);
    Store->GrantRead(0, 1, 2);
    Store->GrantRead(0, 1, 3);
    EXPECT_EQ(Store->PassAt(0)->LINK, 2u);
    EXPECT_EQ(Store->RelationCount(), 5);
    EXPECT_TRUE(Store->DeletePass(0));
    EXPECT_EQ(Store->RelationCount(), 2);
}

TEST_F(ACLRep, RelationOutsideClassesIsRefused)
{
    As(1, Gid);
    Store->SetComment(u"me");
    Store->SetPassword(u"u", u"p", 0, 0);
    const std::string before = Saved(Store.Get());
    for (TACRelation bad : {TACRelation(4), TACRelation(255)}) {
        for (TGrant g : AllGrants)
            EXPECT_EQ((Store.Get()->*g)(bad, 0, 0), E_INVALIDARG);
        for (TGrant g : AllRevokes)
            EXPECT_EQ((Store.Get()->*g)(bad, 3, 3), E_INVALIDARG);
        for (TCheck c : AllChecks)
            EXPECT_EQ(Check(c, bad, "u", "p"), E_INVALIDARG);
        EXPECT_EQ(Store->SetPassword(u"u", u"p", 0x7F, bad), E_INVALIDARG);
        EXPECT_EQ(Store->RemovePassword(u"u", u"p", bad), E_INVALIDARG);
    }
    As(2, Gid);  // nothing is created for an identity without a record either
    EXPECT_EQ(Store->GrantRead(4, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Saved(Store.Get()), before);
}

TEST_F(ACLRep, TextsAndCurrentHive)
{
    As(1, Gid);
    TACHiveRec rec;
    std::memset(&rec, 0xAB, sizeof rec);
    Store->CurrentHive(&rec);
    const TACHiveRec zero{};
    EXPECT_EQ(std::memcmp(&rec, &zero, sizeof rec), 0);
    EXPECT_EQ(Store->NextLink(), 1u);
    EXPECT_TRUE(Store->IsEmpty());

    Store->SetAutor(u"jdoe");
    Store->SetComment(u"");
    Store->GrantRead(1, 0, 0);
    Store->CurrentHive(&rec);
    EXPECT_EQ(rec.UID, 1);
    EXPECT_EQ(rec.GID, Gid);
    EXPECT_EQ(rec.ACB[1], 1u << swRead);
    EXPECT_STREQ(rec.Autor, "jdoe");
    EXPECT_STREQ(rec.Comment, "");
    EXPECT_EQ(rec.LicenseeName, nullptr);

    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetAutor, -1, 12345), "jdoe");
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetAutor, 1, Gid), "jdoe");
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetComment, 2, Gid), "");
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetLicenseeName, 2, Gid), "");
    EXPECT_EQ(Store->HiveCount(), 1);  // getters create nothing
    Store->SetLicenseeName(u"Grüße");
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetLicenseeName, -1, 0), "Grüße");
}

TEST_F(ACLRep, EnumeratorsAndAtoms)
{
    ComPtr<IEnum> empty;
    Store->RelationEnum(empty.Put());
    int32_t count = -1;
    ComPtr<IUnknown> atom;
    EXPECT_EQ(empty->Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(empty->First(atom.Put()), S_OK);
    EXPECT_FALSE(atom);
    EXPECT_EQ(empty->Next(atom.Put()), S_OK);
    EXPECT_FALSE(atom);

    for (int32_t uid : {10, 11, 12}) {
        As(uid, Gid);
        Store->GrantRead(3, 0, 0);
    }
    ComPtr<IEnum> hives;
    Store->HiveEnum(hives.Put());
    auto uidOf = [](const ComPtr<IUnknown>& a) { return a ? a.As<IACHiveAtom>()->GetUID() : -1; };
    hives->First(atom.Put());
    EXPECT_EQ(uidOf(atom), 10);
    const ComPtr<IACHiveAtom> first = atom.As<IACHiveAtom>();
    hives->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), 11);
    hives->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), 12);
    hives->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), -1);
    hives->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), -1);
    As(13, Gid);
    Store->SetComment(u"new");  // appended after the walk: the next Next reaches it
    hives->Count(&count);
    EXPECT_EQ(count, 4);
    hives->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), 13);
    hives->First(atom.Put());
    EXPECT_EQ(uidOf(atom), 10);

    ComPtr<IEnum> fresh;
    Store->HiveEnum(fresh.Put());
    fresh->Next(atom.Put());
    EXPECT_EQ(uidOf(atom), 11);  // a first Next gives record 1

    // Atoms show later changes; their texts come as wide strings.
    TBStr text;
    first->GetComment(text.Put());
    EXPECT_EQ(text.Str(), "");
    As(10, Gid);
    Store->SetComment(u"later");
    first->GetComment(text.Put());
    EXPECT_EQ(text.Str(), "later");
    EXPECT_EQ(first->GetAcbF(), 1u << swRead);

    Store->SetPassword(u"name", u"password", 0x05, 1);
    ComPtr<IEnum> passes;
    Store->PassEnum(passes.Put());
    passes->First(atom.Put());
    const auto pass = atom.As<IACPassAtom>();
    ASSERT_TRUE(pass);
    pass->GetPass(text.Put());
    EXPECT_EQ(text.Str(), Digest("password"));
    EXPECT_NE(text.Str(), "password");
    pass->GetUName(text.Put());
    EXPECT_EQ(text.Str(), "name");
    EXPECT_EQ(pass->GetACB(), 0x05);

    // An atom outlives the removal of its record and the release of the store.
    Store->Clear();
    Store.Reset();
    hives.Reset();
    first->GetComment(text.Put());
    EXPECT_EQ(text.Str(), "later");
}

TEST_F(ACLRep, StoreWithoutOwnerActsForAnonymous)
{
    Link->Owner = nullptr;
    Store->SetComment(u"x");
    ASSERT_EQ(Store->HiveCount(), 1);
    EXPECT_EQ(Store->HiveAt(0)->UID, 0);
    EXPECT_EQ(Store->HiveAt(0)->GID, 0u);
    EXPECT_EQ(Store->TakeOver(0, 0, u"whatever"), E_FAIL);
}

TEST_F(ACLRep, EverySlotByNumber)
{
    void* itf = static_cast<IACLRep*>(Store.Get());
    const TACRelation sg = 2;
    const uint32_t none = 0;
    EXPECT_TRUE(CallSlot<bool>(itf, 6));  // IsEmpty

    // Grant (16-21), check (22-27) and revoke (40-45) run through the rights in one order:
    // Append, Author, Read, Redline, Write, Delete.
    const int bitOf[6] = {swAppend, swAuthor, swRead, swRedline, swWrite, swDelete};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        As(2, Gid);
        ASSERT_EQ(CallSlot<int32_t>(itf, 16 + k, sg, none, none), 0);
        EXPECT_EQ(Store->HiveAt(0)->ACB[2], 1u << bitOf[k]);
        As(3, Gid);  // same subgroup, below holder 2 in the chain
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(CallSlot<int32_t>(itf, 22 + j, sg, u"", u"", 0, 0), j == k ? 0 : 1) << j;
        As(2, Gid);
        ASSERT_EQ(CallSlot<int32_t>(itf, 40 + k, sg, none, none), 0);
        EXPECT_EQ(Store->HiveAt(0)->ACB[2], 0);
    }

    // Texts: setters 11, 13, 15 and getters 10, 12, 14.
    for (int slot : {11, 13, 15})
        ASSERT_EQ(CallSlot<int32_t>(itf, slot, W("text " + std::to_string(slot)).c_str()), 0);
    for (int slot : {10, 12, 14}) {
        TBStr text;
        CallSlot<void>(itf, slot, int32_t{2}, Gid, text.Put());
        EXPECT_EQ(text.Str(), "text " + std::to_string(slot + 1));
    }
    EXPECT_EQ(CallSlot<TACRelation>(itf, 3, int32_t{3}, Gid), 2);  // GetRelation
    TACHiveRec record{};
    CallSlot<void>(itf, 5, &record);  // CurrentHive
    EXPECT_EQ(record.UID, 2);
    for (int slot : {7, 8, 9}) {  // the enumerators
        ComPtr<IEnum> enumerator;
        CallSlot<void>(itf, slot, enumerator.Put());
        EXPECT_TRUE(enumerator) << slot;
    }

    // Passwords: 35 set, 37 check, 39 needs, 36 remove, 38 remove all.
    ASSERT_EQ(CallSlot<int32_t>(itf, 35, u"name", u"pw", TACBSwitches(1u << swRead), TACRelation(3)), 0);
    EXPECT_EQ(CallSlot<int32_t>(itf, 37, u"name", u"pw"), 0);
    EXPECT_EQ(CallSlot<int32_t>(itf, 37, u"name", u"other"), -2);
    EXPECT_EQ(CallSlot<int32_t>(itf, 39), 1);  // the head of the chain needs none
    EXPECT_EQ(CallSlot<int32_t>(itf, 36, u"name", u"pw", TACRelation(3)), 0);
    EXPECT_EQ(CallSlot<int32_t>(itf, 38), -5);
    EXPECT_EQ(CallSlot<HRESULT>(itf, 30, Gid, uint32_t{9}, u"wrong"), E_FAIL);  // TakeOver

    // Files and streams: 28, 29, 46, 47, 31, 32; then 33 Merge, 34 CreateEmpty, 4 Clear.
    char folder[] = "/tmp/zelslotsXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string base = folder;
    EXPECT_EQ(CallSlot<HRESULT>(itf, 28, static_cast<IZelStream*>(nullptr)), E_NOTIMPL);
    EXPECT_EQ(CallSlot<HRESULT>(itf, 29, W(base + "/dump.txt").c_str()), S_OK);
    EXPECT_TRUE(CallSlot<bool>(itf, 46, W(base + "/rights.acl").c_str()));
    auto stream = TMemoryStream::Create();
    CallSlot<void>(itf, 47, static_cast<IZelStream*>(stream.Get()));
    ComPtr<IACLRep> other;
    CallSlot<void>(itf, 34, other.Put());
    ASSERT_TRUE(other);
    EXPECT_TRUE(CallSlot<bool>(other.Get(), 31, W(base + "/rights.acl").c_str()));
    stream->SetPosition(0);
    auto copy = NewStore();
    EXPECT_TRUE(CallSlot<bool>(static_cast<IACLRep*>(copy.Get()), 32, static_cast<IZelStream*>(stream.Get())));
    EXPECT_EQ(copy->HiveCount(), 1);
    CallSlot<void>(itf, 4);  // Clear
    EXPECT_TRUE(Store->IsEmpty());
    EXPECT_TRUE(CallSlot<bool>(itf, 33, other.Get()));  // Merge
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetComment, 2, Gid), "text 13");
    std::filesystem::remove_all(base);
}
