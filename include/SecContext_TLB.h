// The security context's interfaces: ISecurityCtx (who the user is and what the user may
// do with a document), the host's interfaces it calls (ISecCtxEvent, ILocalize,
// IIniFileReadAccs), and the rights store IACLRep with IEnum, the three record atoms and the
// rights vocabulary they speak. Slot n of an interface is its n-th declared method; 0-2 are
// IUnknown's.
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

// ---- The host's interfaces ------------------------------------------------------------
// A host implements them and hands them to SecurityCtx; each may be null. The context calls
// them on the thread that called into it. Reserved slots keep the later slots in place; the
// context never calls them.

// The host's event sink. Results are ignored.
struct ISecCtxEvent : IUnknown {
    static constexpr GUID iid{0x810EE884, 0xD010, 0x4698, {0xAE, 0x6E, 0x9A, 0x32, 0xE2, 0x42, 0x73, 0xB5}};
    // The user chose to save the open drawing while the server cannot be reached.
    virtual HRESULT SaveDrawing() = 0;  // 3
    // The user chose to stop the application. The host quits: QCoreApplication::exit(), a
    // posted QEvent::Quit to the application object, quit() while its event loop runs, or
    // the end of the process. The context sees the quit request before it would ask again.
    virtual HRESULT StopApplication() = 0;  // 4
    // Around every connect cycle and reconnect, always in pairs; cursor is -11 (busy).
    virtual HRESULT BeginBusy(int32_t cursor) = 0;  // 5
    virtual HRESULT EndBusy() = 0;                  // 6
    virtual HRESULT Reserved7() = 0;                // 7
    virtual HRESULT Reserved8() = 0;                // 8
};

struct IDebug : IUnknown {
    static constexpr GUID iid{0x02DD540D, 0xB8D7, 0x436A, {0x9D, 0x8F, 0x55, 0xD6, 0xFF, 0x8D, 0x22, 0x9F}};
    virtual HRESULT Reserved3() = 0;  // 3
};

// The host's localiser: the dialogs' texts by key (and section). A negative result is an
// error; the text is a new BSTR that the context frees.
struct ILocalize : IDebug {
    static constexpr GUID iid{0xE8354EE6, 0x3019, 0x46AB, {0x94, 0x80, 0x86, 0xB8, 0xEA, 0xD0, 0xA4, 0xC5}};
    virtual HRESULT Translate(const char16_t* key, BSTR* text) = 0;                                  // 4
    virtual HRESULT TranslateSection(const char16_t* key, const char16_t* section, BSTR* text) = 0;  // 5
};

// The host's preferences by id (the ids below). A negative result is an error; a text
// is a new BSTR that the context frees. Read only while the context is being created.
struct IIniFileReadAccs : IUnknown {
    static constexpr GUID iid{0x8D0B68C4, 0x590C, 0x4ADB, {0xB1, 0xF1, 0x74, 0x84, 0xFE, 0xD7, 0x61, 0x71}};
    virtual HRESULT Reserved3() = 0;                               // 3
    virtual HRESULT ReadInteger(uint32_t id, int32_t* value) = 0;  // 4
    virtual HRESULT Reserved5() = 0;                               // 5
    virtual HRESULT Reserved6() = 0;                               // 6
    virtual HRESULT Reserved7() = 0;                               // 7
    virtual HRESULT Reserved8() = 0;                               // 8
    virtual HRESULT ReadString(uint32_t id, BSTR* value) = 0;      // 9
    virtual HRESULT Reserved10() = 0;                              // 10
    virtual HRESULT Reserved11() = 0;                              // 11
    virtual HRESULT Reserved12() = 0;                              // 12
};

// Preference ids the context reads.
constexpr uint32_t idArpMask = 0x1101;          // discovery mask: "0x" + hex digits, or a number
constexpr uint32_t idBindArpcMaxPort = 0x1102;  // discovery client's UDP port range, upper end
constexpr uint32_t idBindArpcMinPort = 0x1103;  // lower end
constexpr uint32_t idBindArpcPort = 0x1104;     // discovery client's own UDP port
constexpr uint32_t idServerHost = 0x1105;       // server address for a direct connect; empty: discovery
constexpr uint32_t idServerPort = 0x1106;       // server TCP port (low 16 bits); 0: discovery
constexpr uint32_t idDefaultGroup = 0x1107;     // the installation's group number (default identity)
// Or-ed with an id: the setting's standard value instead of the value set.
constexpr uint32_t idfStandard = 0x10000000;

// A host object given to RegisterContainer offers this to tell its class.
struct IClassName : IUnknown {
    static constexpr GUID iid{0x4C86667F, 0x48D3, 0x4310, {0xA9, 0x97, 0x7B, 0x90, 0x94, 0x14, 0xCD, 0x86}};
    virtual void GetClassName(BSTR* name) = 0;  // 3
};

// The fifth argument of SecurityCtx; read only while the context is being created.
struct TSecCtxOptions {
    uint8_t Reserved;
    char ApplicationId[2];       // two 8-bit characters, e.g. "PN"
    char ApplicationVersion[2];  // two 8-bit characters, e.g. "50"
};
static_assert(offsetof(TSecCtxOptions, ApplicationId) == 1 && offsetof(TSecCtxOptions, ApplicationVersion) == 3);

// ---- The security context -------------------------------------------------------------

// Answers of the rights checks (slots 41-52).
constexpr int32_t SEC_GRANTED = 0;
constexpr int32_t SEC_DENIED = 1;

// Who the user is and what the user may do with a document; kept logged in to the server
// while it lives. Checks take the owner (uid, gid) of the object and the host's own value.
struct ISecurityCtx : IUnknown {
    static constexpr GUID iid{0x894FCA5B, 0x47A2, 0x470E, {0x85, 0xEE, 0xE5, 0xF1, 0x89, 0x6B, 0x17, 0xF4}};
    // Attach true with a sink that offers ISecCtxEvent: it becomes the sink; else none.
    virtual void AttachEventSink(IUnknown* sink, bool attach) = 0;  // 3
    // Id valUID or valGID (bit 24 and the low 24 bits decide) sets that part of the identity.
    virtual void SetIdentityValue(uint32_t id, uint32_t* value) = 0;  // 4
    virtual int32_t Reserved1(int32_t arg) = 0;                       // 5: returns 0
    virtual HRESULT Reserved6() = 0;                                  // 6-10
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual void GetACLRep(IACLRep** store) = 0;  // 11
    virtual void GetText(BSTR* text) = 0;         // 12
    virtual HRESULT Reserved13() = 0;             // 13-14
    virtual HRESULT Reserved14() = 0;
    virtual void GetEventSink(ISecCtxEvent** sink) = 0;         // 15
    virtual void GetLocalize(ILocalize** localize) = 0;         // 16
    virtual void GetPreferences(IIniFileReadAccs** prefs) = 0;  // 17
    virtual void SetLocalize(ILocalize* localize) = 0;          // 18
    virtual void SetPreferences(IIniFileReadAccs* prefs) = 0;   // 19
    virtual HRESULT Reserved20() = 0;                           // 20
    virtual uint32_t GetGID() = 0;                              // 21
    virtual int32_t IsAnonymous() = 0;                          // 22: 1 when UID and GID are 0
    virtual int32_t NoCredentials() = 0;                        // 23: 1 when name or password is empty
    virtual HRESULT Reserved24() = 0;                           // 24-33
    virtual HRESULT Reserved25() = 0;
    virtual HRESULT Reserved26() = 0;
    virtual HRESULT Reserved27() = 0;
    virtual HRESULT Reserved28() = 0;
    virtual HRESULT Reserved29() = 0;
    virtual HRESULT Reserved30() = 0;
    virtual HRESULT Reserved31() = 0;
    virtual HRESULT Reserved32() = 0;
    virtual HRESULT Reserved33() = 0;
    virtual int32_t ResetIdentity() = 0;                                            // 34
    virtual int32_t Login(const char16_t* userName, const char16_t* password) = 0;  // 35: 0 logged in
    // The login dialog centred on the host window parentWnd (a window id, 0 for none).
    virtual int32_t LoginDialog(uintptr_t parentWnd) = 0;  // 36: 0 logged in
    virtual int32_t Logout(bool keepACL) = 0;              // 37: returns 0
    virtual HRESULT Reserved38() = 0;                      // 38-39
    virtual HRESULT Reserved39() = 0;
    virtual HRESULT QueryInterface2(const IID& riid, void** object) = 0;               // 40: as slot 0
    virtual int32_t CheckAccess(uint32_t uid, uint32_t gid, int32_t hostData) = 0;     // 41
    virtual int32_t CheckAccess2(uint32_t uid, uint32_t gid, int32_t hostData) = 0;    // 42
    virtual int32_t MayAuthor(uint32_t uid, uint32_t gid, int32_t hostData) = 0;       // 43
    virtual int32_t CheckIdentity(uint32_t uid, uint32_t gid, int32_t hostData) = 0;   // 44
    virtual int32_t MayRedline(uint32_t uid, uint32_t gid, int32_t hostData) = 0;      // 45
    virtual int32_t MayWrite(uint32_t uid, uint32_t gid, int32_t hostData) = 0;        // 46
    virtual int32_t MayAppend(uint32_t uid, uint32_t gid, int32_t hostData) = 0;       // 47
    virtual int32_t MayDelete(uint32_t uid, uint32_t gid, int32_t hostData) = 0;       // 48
    virtual int32_t MayAuthor2(uint32_t uid, uint32_t gid, int32_t hostData) = 0;      // 49
    virtual int32_t CheckIdentity2(uint32_t uid, uint32_t gid, int32_t hostData) = 0;  // 50
    virtual int32_t CheckAccess3(uint32_t uid, uint32_t gid, int32_t hostData) = 0;    // 51
    virtual int32_t MayWrite2(uint32_t uid, uint32_t gid, int32_t hostData) = 0;       // 52
    // A host object of class "TDBDOContainers" or "TDOContainer" (IClassName) registered
    // (add) or unregistered; null ends privileged mode. 0 when privileged mode is on.
    virtual int32_t RegisterContainer(IUnknown* object, bool add) = 0;  // 53
    virtual void SetText(const char16_t* text) = 0;                     // 54
    virtual void SetEventSink(ISecCtxEvent* sink) = 0;                  // 55
    virtual uint32_t GetUID() = 0;                                      // 56
    virtual HRESULT Reserved57() = 0;                                   // 57
    virtual uint32_t AddRef2() = 0;                                     // 58: as slot 1
    virtual uint32_t Release2() = 0;                                    // 59: as slot 2
    // Stops the heartbeat of the context's client; the server then drops it.
    virtual int32_t SuspendClient() = 0;  // 60: returns 0
};
