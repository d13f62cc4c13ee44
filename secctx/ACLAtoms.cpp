/*
 * Gives read-only interface objects over the store's three record lists. Each record kind has an
 * atom class that shares its record through a shared_ptr and answers the interface's getters from
 * it. A list trait (THiveList, TPassList, TRelationList) tells TACListEnum how to count its list,
 * fetch one record and which atom wraps it. The enumerator keeps a position: First sets it to 0,
 * Next moves it on, and each call wraps the record there in a new atom. An out-argument left null
 * with S_OK ends the walk.
 */
#include "secctx/ACLAtoms.h"

#include "platform/Guard.h"
#include "platform/WideString.h"
#include "secctx/ACLRep.h"

#include <memory>

namespace zel {

namespace {

// The base of every atom: holds the shared record and writes its optional texts out.
template <class Itf, class R>
class TACAtom : public TComObject<Itf> {
public:
    explicit TACAtom(std::shared_ptr<R> record) : FRecord(std::move(record)) {}

protected:
    // An unset text is written as the empty text, so a host cannot tell unset from empty.
    static void Text(BSTR* out, const TRecordText& text)
    {
        if (out)
            SetOutText(out, text.value_or(""));
    }

    std::shared_ptr<R> FRecord;
};

class TACHiveAtom final : public TACAtom<IACHiveAtom, TACHiveRecord> {
public:
    using TACAtom::TACAtom;
    int32_t GetUID() override { return FRecord->UID; }
    uint32_t GetGID() override { return FRecord->GID; }
    // ACB slots 0 to 3 are read as O, G, SG and F, the same order that Merge writes them back.
    TACBSwitches GetAcbO() override { return FRecord->ACB[0]; }
    TACBSwitches GetAcbG() override { return FRecord->ACB[1]; }
    TACBSwitches GetAcbSG() override { return FRecord->ACB[2]; }
    TACBSwitches GetAcbF() override { return FRecord->ACB[3]; }
    void GetLicenseeName(BSTR* text) override { Text(text, FRecord->LicenseeName); }
    void GetAutor(BSTR* text) override { Text(text, FRecord->Autor); }
    void GetComment(BSTR* text) override { Text(text, FRecord->Comment); }
};

class TACPassAtom final : public TACAtom<IACPassAtom, TACPassRecord> {
public:
    using TACAtom::TACAtom;
    int32_t GetUID() override { return FRecord->UID; }
    uint32_t GetGID() override { return FRecord->GID; }
    TACBSwitches GetACB() override { return FRecord->ACB; }
    int32_t GetCount() override { return FRecord->COUNT; }
    void GetUName(BSTR* text) override { Text(text, FRecord->UNAME); }
    void GetPass(BSTR* text) override { Text(text, FRecord->PASS); }
    uint32_t GetLink() override { return FRecord->LINK; }
};

class TACRelationAtom final : public TACAtom<IACRelationAtom, TACRelationRecord> {
public:
    using TACAtom::TACAtom;
    uint32_t GetLink() override { return FRecord->LINK; }
    uint32_t GetTrGrp() override { return FRecord->TrGrp; }
    uint32_t GetTrLvl() override { return FRecord->TrLvl; }
};

// One enumerator class per list: how to count the list, fetch a record and wrap it.
struct THiveList {
    using Atom = TACHiveAtom;
    using AtomItf = IACHiveAtom;
    static int32_t Count(const TACLRep& s) { return s.HiveCount(); }
    static auto At(const TACLRep& s, int32_t i) { return s.HiveAt(i); }
};
struct TPassList {
    using Atom = TACPassAtom;
    using AtomItf = IACPassAtom;
    static int32_t Count(const TACLRep& s) { return s.PassCount(); }
    static auto At(const TACLRep& s, int32_t i) { return s.PassAt(i); }
};
struct TRelationList {
    using Atom = TACRelationAtom;
    using AtomItf = IACRelationAtom;
    static int32_t Count(const TACLRep& s) { return s.RelationCount(); }
    static auto At(const TACLRep& s, int32_t i) { return s.RelationAt(i); }
};

template <class List>
class TACListEnum final : public TComObject<IEnum> {
public:
    explicit TACListEnum(TACLRep* store) : FStore(store) {}

    // A null out-pointer gives E_UNEXPECTED; the count is read fresh from the store on each call.
    HRESULT Count(int32_t* count) override
    {
        if (!count)
            return E_UNEXPECTED;
        *count = List::Count(*FStore.Get());
        return S_OK;
    }

    HRESULT First(IUnknown** atom) override
    {
        if (!atom)
            return E_UNEXPECTED;
        *atom = nullptr;
        // First always restarts at position 0, so a host can call it again to walk the list anew.
        FPosition = 0;
        return Deliver(atom);
    }

    HRESULT Next(IUnknown** atom) override
    {
        if (!atom)
            return E_UNEXPECTED;
        *atom = nullptr;
        // Example: with count 3 the positions are 0, 1, 2; at 2, 2 >= 3 - 1 ends the walk with
        // S_OK and a null atom. With count 0, Next ends at once.
        if (FPosition >= List::Count(*FStore.Get()) - 1)
            return S_OK;
        ++FPosition;
        return Deliver(atom);
    }

private:
    // A null record from At leaves *atom null with S_OK, which the caller reads as the end of the
    // list.
    HRESULT Deliver(IUnknown** atom)
    {
        return Guarded(ACLReport("Enum"), E_UNEXPECTED, [&] {
            if (auto record = List::At(*FStore.Get(), FPosition)) {
                // The new atom is AddRef'ed once before it is handed out, as an out-argument
                // carries a reference for the caller to release.
                auto* made = new typename List::Atom(std::move(record));
                made->AddRef();
                *atom = static_cast<typename List::AtomItf*>(made);
            }
            return S_OK;
        });
    }

    // The store whose list is walked, read through Count and At at every call.
    ComPtr<TACLRep> FStore;
    // Index of the record last delivered; only First and Next change it.
    int32_t FPosition = 0;
};

using TACHiveEnum = TACListEnum<THiveList>;
using TACPassEnum = TACListEnum<TPassList>;
using TACRelationEnum = TACListEnum<TRelationList>;

}  // namespace

// Each factory wraps the store in the enumerator for one list; the returned ComPtr owns the new
// enumerator.
ComPtr<IEnum> MakeHiveEnum(TACLRep* store)
{
    return ComPtr<IEnum>(new TACHiveEnum(store));
}
ComPtr<IEnum> MakePassEnum(TACLRep* store)
{
    return ComPtr<IEnum>(new TACPassEnum(store));
}
ComPtr<IEnum> MakeRelationEnum(TACLRep* store)
{
    return ComPtr<IEnum>(new TACRelationEnum(store));
}

}  // namespace zel
