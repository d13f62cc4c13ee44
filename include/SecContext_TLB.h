// The rights store's interfaces: IACLRep (the store of one document's access rights),
// IEnum and the three record atoms, with the rights vocabulary they speak.
// Slot n of an interface is its n-th declared method; 0-2 are IUnknown's.
#pragma once

#include "include/KoraTypes.h"
#include "include/ZelStream.h"

#include <cstddef>

// Rights switches: bit n of an access control byte (ACB) is switch n. Bit 7 is no switch.
enum TACBSwitch : uint8_t {
    swRead = 0,
    swWrite = 1,
    swAppend = 2,
    swDelete = 3,
    swAuthor = 4,
    swRedline = 5,
    swXtended = 6,
};
typedef uint8_t TACBSwitches;

// How the current identity stands to another: 0 owner (O), 1 same group, other subgroup
// (G), 2 same subgroup, other user (SG), 3 foreign group (F). Indexes TACHiveRec::ACB.
typedef uint8_t TACRelation;

// Ids of ISecurityCtx's SetIdentityValue.
constexpr uint32_t valUID = 0x010001FF;
constexpr uint32_t valGID = 0x010002FF;

// A hive record as CurrentHive hands it out. The texts point into the store and stay valid
// until the record changes; null when the record holds no text.
struct TACHiveRec {
    int32_t UID;
    uint32_t GID;
    TACBSwitches ACB[4];  // by TACRelation
    const char* LicenseeName;
    const char* Autor;
    const char* Comment;
};
static_assert(offsetof(TACHiveRec, ACB) == 8 && offsetof(TACHiveRec, LicenseeName) % sizeof(void*) == 0);

struct IACHiveAtom : IUnknown {
    static constexpr GUID iid{0x9B640AAD, 0x37BB, 0x41F6, {0xA3, 0x8E, 0xE7, 0xE3, 0x92, 0x42, 0x50, 0xC8}};
    virtual int32_t GetUID() = 0;                  // 3
    virtual uint32_t GetGID() = 0;                 // 4
    virtual TACBSwitches GetAcbO() = 0;            // 5
    virtual TACBSwitches GetAcbG() = 0;            // 6
    virtual TACBSwitches GetAcbSG() = 0;           // 7
    virtual TACBSwitches GetAcbF() = 0;            // 8
    virtual void GetLicenseeName(BSTR* text) = 0;  // 9
    virtual void GetAutor(BSTR* text) = 0;         // 10
    virtual void GetComment(BSTR* text) = 0;       // 11
};

struct IACPassAtom : IUnknown {
    static constexpr GUID iid{0xBDC2C940, 0x8EA9, 0x4FBF, {0xA9, 0xA3, 0x84, 0xEA, 0x2C, 0xEA, 0xD9, 0xAE}};
    virtual int32_t GetUID() = 0;           // 3
    virtual uint32_t GetGID() = 0;          // 4
    virtual TACBSwitches GetACB() = 0;      // 5
    virtual int32_t GetCount() = 0;         // 6
    virtual void GetUName(BSTR* text) = 0;  // 7
    virtual void GetPass(BSTR* text) = 0;   // 8: the stored digest, never a password
    virtual uint32_t GetLink() = 0;         // 9
};

struct IACRelationAtom : IUnknown {
    static constexpr GUID iid{0x4A9AECCF, 0x965C, 0x4069, {0xBE, 0xAC, 0x1D, 0xDB, 0x3F, 0xEA, 0x23, 0x24}};
    virtual uint32_t GetLink() = 0;   // 3
    virtual uint32_t GetTrGrp() = 0;  // 4
    virtual uint32_t GetTrLvl() = 0;  // 5
};

// Walks one record list of a store. First and Next give the atom interface of the list's
// kind (IACHiveAtom, IACPassAtom or IACRelationAtom) or null; an internal error gives
// E_UNEXPECTED.
struct IEnum : IUnknown {
    static constexpr GUID iid{0x26C873C8, 0x417E, 0x466B, {0x98, 0xD1, 0x3C, 0xCD, 0x78, 0xB9, 0x1E, 0xC9}};
    virtual HRESULT Count(int32_t* count) = 0;   // 3
    virtual HRESULT First(IUnknown** atom) = 0;  // 4
    virtual HRESULT Next(IUnknown** atom) = 0;   // 5
};

// The rights store of one document. It acts for the current identity of its owning
// security context. A relation class above 3 is refused with E_INVALIDARG.
struct IACLRep : IUnknown {
    static constexpr GUID iid{0x34346826, 0xE784, 0x48F6, {0xB3, 0x1B, 0xD9, 0x39, 0xD0, 0x28, 0xCA, 0x6B}};
    virtual TACRelation GetRelation(int32_t uid, uint32_t gid) = 0;  // 3
    virtual void Clear() = 0;                                        // 4
    virtual void CurrentHive(TACHiveRec* record) = 0;                // 5
    virtual bool IsEmpty() = 0;                                      // 6
    virtual void HiveEnum(IEnum** enumerator) = 0;                   // 7
    virtual void PassEnum(IEnum** enumerator) = 0;                   // 8
    virtual void RelationEnum(IEnum** enumerator) = 0;               // 9
    // UID -1 selects the current identity's record whatever the GID.
    virtual void GetAutor(int32_t uid, uint32_t gid, BSTR* text) = 0;                        // 10
    virtual int32_t SetAutor(const char16_t* text) = 0;                                      // 11
    virtual void GetComment(int32_t uid, uint32_t gid, BSTR* text) = 0;                      // 12
    virtual int32_t SetComment(const char16_t* text) = 0;                                    // 13
    virtual void GetLicenseeName(int32_t uid, uint32_t gid, BSTR* text) = 0;                 // 14
    virtual int32_t SetLicenseeName(const char16_t* text) = 0;                               // 15
    virtual int32_t GrantAppend(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;   // 16
    virtual int32_t GrantAuthor(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;   // 17
    virtual int32_t GrantRead(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;     // 18
    virtual int32_t GrantRedline(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;  // 19
    virtual int32_t GrantWrite(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;    // 20
    virtual int32_t GrantDelete(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;   // 21
    // 0 granted, 1 denied, -2 a holder offers password rights without a password record.
    virtual int32_t CheckAppend(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                                int32_t hostData) = 0;  // 22
    virtual int32_t CheckAuthor(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                                int32_t hostData) = 0;  // 23
    virtual int32_t CheckRead(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                              int32_t hostData) = 0;  // 24
    virtual int32_t CheckRedline(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                                 int32_t hostData) = 0;  // 25
    virtual int32_t CheckWrite(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                               int32_t hostData) = 0;  // 26
    virtual int32_t CheckDelete(TACRelation relation, const char16_t* uname, const char16_t* password, int32_t mode,
                                int32_t hostData) = 0;                               // 27
    virtual HRESULT DumpToStream(IZelStream* stream) = 0;                            // 28: E_NOTIMPL
    virtual HRESULT DumpToFile(const char16_t* fileName) = 0;                        // 29
    virtual HRESULT TakeOver(uint32_t gid, uint32_t uid, const char16_t* code) = 0;  // 30
    virtual bool LoadFromFile(const char16_t* fileName) = 0;                         // 31
    virtual bool LoadFromStream(IZelStream* stream) = 0;                             // 32
    virtual bool Merge(IACLRep* source) = 0;                                         // 33
    virtual void CreateEmpty(IACLRep** store) = 0;                                   // 34
    virtual int32_t SetPassword(const char16_t* uname, const char16_t* password, TACBSwitches acb,
                                TACRelation relation) = 0;                                                      // 35
    virtual int32_t RemovePassword(const char16_t* uname, const char16_t* password, TACRelation relation) = 0;  // 36
    virtual int32_t CheckPassword(const char16_t* uname, const char16_t* password) = 0;                         // 37
    virtual int32_t RemoveAllPasswords() = 0;                                                                   // 38
    virtual int32_t NeedsPassword() = 0;                                                                        // 39
    virtual int32_t RevokeAppend(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                     // 40
    virtual int32_t RevokeAuthor(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                     // 41
    virtual int32_t RevokeRead(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                       // 42
    virtual int32_t RevokeRedline(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                    // 43
    virtual int32_t RevokeWrite(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                      // 44
    virtual int32_t RevokeDelete(TACRelation relation, uint32_t trGrp, uint32_t trLvl) = 0;                     // 45
    virtual bool SaveToFile(const char16_t* fileName) = 0;                                                      // 46
    virtual void SaveToStream(IZelStream* stream) = 0;                                                          // 47
};
