// The rights store of one document (TACLRep): hive, pass and relation records, the owner
// chain checks, grants and revokes, passwords, the rights file and the text dump.
#pragma once

#include "foundation/LogBook.h"
#include "platform/ComBase.h"
#include "secctx/ACLAtoms.h"
#include "secctx/ACLOwner.h"
#include "secctx/ACLVocabulary.h"

#include "include/SecContext_TLB.h"

#include <memory>
#include <string>
#include <vector>

namespace zel {

struct TACHiveRecord {
    int32_t UID = 0;
    uint32_t GID = 0;
    TACBSwitches ACB[4] = {};  // by relation class
    TRecordText LicenseeName;
    TRecordText Autor;
    TRecordText Comment;
};

struct TACPassRecord {
    int32_t UID = 0;
    uint32_t GID = 0;
    TACBSwitches ACB = 0;
    int32_t COUNT = 0;
    TRecordText UNAME;
    TRecordText PASS;  // the keyed digest of the password
    uint32_t LINK = 0;
};

struct TACRelationRecord {
    uint32_t LINK = 0;
    uint32_t TrGrp = 0;
    uint32_t TrLvl = 0;
};

// The log-book report of the store's interface methods when they fail (platform/Guard.h):
// "SecContext ACLRep.<method>: <error>".
inline TLogBookReport ACLReport(const char* method)
{
    return {"SecContext ACLRep.", method};
}

// Records are shared with the atoms that view them, so an atom never reads a freed record.
template <class R>
using TRecordList = std::vector<std::shared_ptr<R>>;

class TACLRep final : public TComObject<IACLRep> {
public:
    static ComPtr<TACLRep> Create(TACLOwnerRef owner);

    // IACLRep
    TACRelation GetRelation(int32_t uid, uint32_t gid) override;
    void Clear() override;
    void CurrentHive(TACHiveRec* record) override;
    bool IsEmpty() override;
    void HiveEnum(IEnum** enumerator) override;
    void PassEnum(IEnum** enumerator) override;
    void RelationEnum(IEnum** enumerator) override;
    void GetAutor(int32_t uid, uint32_t gid, BSTR* text) override;
    int32_t SetAutor(const char16_t* text) override;
    void GetComment(int32_t uid, uint32_t gid, BSTR* text) override;
    int32_t SetComment(const char16_t* text) override;
    void GetLicenseeName(int32_t uid, uint32_t gid, BSTR* text) override;
    int32_t SetLicenseeName(const char16_t* text) override;
    int32_t GrantAppend(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t GrantAuthor(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t GrantRead(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t GrantRedline(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t GrantWrite(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t GrantDelete(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t CheckAppend(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                        int32_t hostData) override;
    int32_t CheckAuthor(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                        int32_t hostData) override;
    int32_t CheckRead(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                      int32_t hostData) override;
    int32_t CheckRedline(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                         int32_t hostData) override;
    int32_t CheckWrite(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                       int32_t hostData) override;
    int32_t CheckDelete(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                        int32_t hostData) override;
    HRESULT DumpToStream(IZelStream* stream) override;
    HRESULT DumpToFile(const char16_t* fileName) override;
    HRESULT TakeOver(uint32_t gid, uint32_t uid, const char16_t* code) override;
    bool LoadFromFile(const char16_t* fileName) override;
    bool LoadFromStream(IZelStream* stream) override;
    bool Merge(IACLRep* source) override;
    void CreateEmpty(IACLRep** store) override;
    int32_t SetPassword(const char16_t* uname, const char16_t* password, TACBSwitches acb,
                        TACRelation relation) override;
    int32_t RemovePassword(const char16_t* uname, const char16_t* password, TACRelation relation) override;
    int32_t CheckPassword(const char16_t* uname, const char16_t* password) override;
    int32_t RemoveAllPasswords() override;
    int32_t NeedsPassword() override;
    int32_t RevokeAppend(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t RevokeAuthor(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t RevokeRead(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t RevokeRedline(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t RevokeWrite(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    int32_t RevokeDelete(TACRelation relation, uint32_t trGrp, uint32_t trLvl) override;
    bool SaveToFile(const char16_t* fileName) override;
    void SaveToStream(IZelStream* stream) override;

    // The owner, or null when it is gone; the current identity (anonymous without owner).
    IACLOwner* GetOwnerCtx() const { return FOwner ? FOwner->Owner : nullptr; }
    int32_t CurrentUID() const;
    uint32_t CurrentGID() const;

    int32_t HiveCount() const { return static_cast<int32_t>(FHiveList.size()); }
    int32_t PassCount() const { return static_cast<int32_t>(FPassList.size()); }
    int32_t RelationCount() const { return static_cast<int32_t>(FRelationList.size()); }
    std::shared_ptr<TACHiveRecord> HiveAt(int32_t index) const { return At(FHiveList, index); }
    std::shared_ptr<TACPassRecord> PassAt(int32_t index) const { return At(FPassList, index); }
    std::shared_ptr<TACRelationRecord> RelationAt(int32_t index) const { return At(FRelationList, index); }

    TACHiveRecord* FindHive(int32_t uid, uint32_t gid, int32_t* index = nullptr) const;
    TACHiveRecord& FindOrAddHive(int32_t uid, uint32_t gid);
    bool DeleteHive(int32_t index);
    void ClearHives();

    TACPassRecord& AddPass(int32_t uid, uint32_t gid, TACBSwitches acb, std::string_view uname, std::string_view pass);
    TACPassRecord* FindPass(int32_t uid, uint32_t gid);
    TACPassRecord* FindFirstPassByLogin(const std::string& uname, const std::string& password);
    TACPassRecord* FindNextPassByLogin(const std::string& uname, const std::string& password);
    TACPassRecord* FindPassByLogin(const std::string& uname, const std::string& password, int32_t uid, uint32_t gid);
    bool DeletePass(int32_t index);
    bool DeletePassesOf(int32_t uid, uint32_t gid);
    void ClearPasses();

    TACRelationRecord* FindRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl) const;
    TACRelationRecord& FindOrAddRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl);
    bool DeleteRelation(int32_t index);
    void DeleteRelationsOf(uint32_t link);
    void ClearRelations();

    void LinkPass(TACPassRecord* pass, uint32_t trGrp, uint32_t trLvl);
    // Stores a copy of text (up to a zero byte, as record texts end there); empty stays
    // empty, never absent.
    static void AssignRecordText(TRecordText& field, std::string_view text);
    // Whether a text fits a field of the rights file (65534 bytes up to its first zero byte).
    static bool FitsRecordText(std::string_view text);
    static void SetHiveAcb(TACHiveRecord& hive, TACRelation relation, TACBSwitches acb)
    {
        hive.ACB[relation & 3] = acb;
    }

    bool CheckOwnerChain(TACRelation relation, TACBSwitch sw) const;
    int32_t CheckXtendedRights(TACRelation relation, TACBSwitch sw);
    int32_t CheckSwitch(TACRelation relation, const std::string& uname, const std::string& password, TACBSwitch sw);
    int32_t GrantSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw);
    int32_t RevokeSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw);

    // The rights file. WriteTo and ReadFrom raise EStreamError for faults of the stream and
    // of its fields; ReadFrom answers false for a wrong version or data that ends early.
    void WriteTo(IZelStream* stream);
    bool ReadFrom(IZelStream* stream);
    // The text dump; nothing without a stream.
    void WriteDump(IZelStream* stream) const;
    std::string DumpText() const;

    uint32_t NextLink() const { return FNextLink; }
    int64_t Version() const { return FVersion; }

private:
    explicit TACLRep(TACLOwnerRef owner);
    ~TACLRep() override;

    template <class R>
    static std::shared_ptr<R> At(const TRecordList<R>& list, int32_t index)
    {
        return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(index)] : nullptr;
    }
    // Grant (on) or revoke one switch: in the current record's ACB for the relation, or with
    // trGrp not 0 in the current identity's pass record, which is linked to (trGrp, trLvl).
    int32_t SetSwitch(TACRelation relation, uint32_t trGrp, uint32_t trLvl, TACBSwitch sw, bool on);
    // Grants (on) or revokes every right of every relation class in the current record.
    void SetEveryRight(bool on);
    // The add halves of FindOrAddHive and FindOrAddRelation, for callers that searched.
    TACHiveRecord& AppendHive(int32_t uid, uint32_t gid);
    TACRelationRecord& AppendRelation(uint32_t link, uint32_t trGrp, uint32_t trLvl);
    TACPassRecord* ScanPassByLogin(const std::string& uname, const std::string& digest, int32_t from);
    int32_t SetHiveText(TRecordText TACHiveRecord::*field, const char16_t* text);
    // Keeps FNextLink above every LINK the store holds, so no number is handed out twice.
    void RaiseNextLinkAboveLinks();
    // Raises EStreamError when a record text is too long for the rights file.
    void CheckTextsFit() const;
    void GetHiveText(TRecordText TACHiveRecord::*field, int32_t uid, uint32_t gid, BSTR* text);

    TRecordList<TACHiveRecord> FHiveList;
    TRecordList<TACPassRecord> FPassList;
    int32_t FPassCursor = 0;
    TRecordList<TACRelationRecord> FRelationList;
    uint32_t FNextLink = 1;
    TACLOwnerRef FOwner;
    int64_t FVersion;
};

// The take-over code of the identity (gid, uid): digest B of "%.8X" of gid | uid.
std::string TakeOverCode(uint32_t gid, uint32_t uid);

// Replaces the file at path with bytes as a whole (the old content stays on failure, which is
// logged). False for an empty path.
bool ReplaceRightsFile(const std::string& path, const std::string& bytes);

// The longest text a field of the rights file holds (its length field is at most 65535).
constexpr size_t MaxRecordText = 65534;

// The packed version of the rights format "1.0.0.0".
constexpr int64_t ACLFormatVersion = 100000000;

}  // namespace zel
