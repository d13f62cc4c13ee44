// The rights file: the store written to and read from a stream or a file, the merge of
// another store and the creation of empty stores.
#include "foundation/BIXFileStream.h"
#include "platform/AtomicFile.h"
#include "platform/Guard.h"
#include "platform/System.h"
#include "platform/WideString.h"
#include "secctx/ACLRep.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace zel {

namespace {

// Data that ends inside a field: the load stops without taking anything from that field.
struct ETruncated {};

// Reads the rights fields from a stream; any short read throws ETruncated, which ReadFrom turns
// into false.
class TRightsReader {
public:
    explicit TRightsReader(IZelStream* stream) : FStream(stream) {}

    int32_t Int()
    {
        int32_t value = 0;
        if (!ReadStreamInt(FStream, value))
            throw ETruncated{};
        return value;
    }
    // The same 32 bits as Int, taken as unsigned.
    uint32_t Cardinal() { return static_cast<uint32_t>(Int()); }
    std::string Text()
    {
        std::string text;
        if (!ReadStreamString(FStream, text, 0))
            throw ETruncated{};
        return text;
    }

private:
    IZelStream* FStream;
};

// An unset text gives nullptr; a set text points into the record's string, valid only while that
// text stays unchanged.
const char* TextPtr(const TRecordText& text)
{
    return text ? text->c_str() : nullptr;
}

}  // namespace

// An empty path gives false without a log line; any other failure of ReplaceFileContent is logged
// with its errno text.
bool ReplaceRightsFile(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return false;
    int error = 0;
    if (ReplaceFileContent(path, bytes, &error) == TReplaceResult::Ok)
        return true;
    LogWriteLine("SecContext cannot write " + path + ": " + ErrnoMessage(error));
    return false;
}

// Scans every text of the hive and pass records; the first that does not fit throws EStreamError.
// Relation records hold no text.
void TACLRep::CheckTextsFit() const
{
    auto check = [](const TRecordText& text) {
        if (text && !FitsRecordText(*text))
            throw EStreamError("Stream write fault, string is longer than " + std::to_string(MaxRecordText));
    };
    for (const auto& hive : FHiveList) {
        check(hive->LicenseeName);
        check(hive->Autor);
        check(hive->Comment);
    }
    for (const auto& pass : FPassList) {
        check(pass->UNAME);
        check(pass->PASS);
    }
}

// The layout is version, next link, then each list as a count followed by its records; ReadFrom
// reads the fields in exactly this order.
void TACLRep::WriteTo(IZelStream* stream)
{
    // A text the reader could not take back fails the save before anything is written.
    CheckTextsFit();
    // FVersion is set to the current format even when a later write fails.
    FVersion = ACLFormatVersion;
    WriteStreamInt64(stream, FVersion);
    WriteStreamCardinal(stream, FNextLink);
    WriteStreamInt(stream, HiveCount());
    for (const auto& hive : FHiveList) {
        WriteStreamInt(stream, hive->UID);
        WriteStreamCardinal(stream, hive->GID);
        for (TACBSwitches acb : hive->ACB)
            WriteStreamString(stream, AcbToText(acb), false);
        WriteStreamPChar(stream, TextPtr(hive->LicenseeName));
        WriteStreamPChar(stream, TextPtr(hive->Autor));
        WriteStreamPChar(stream, TextPtr(hive->Comment));
    }
    WriteStreamInt(stream, PassCount());
    for (const auto& pass : FPassList) {
        WriteStreamInt(stream, pass->UID);
        WriteStreamCardinal(stream, pass->GID);
        WriteStreamString(stream, AcbToText(pass->ACB), false);
        WriteStreamInt(stream, pass->COUNT);
        WriteStreamPChar(stream, TextPtr(pass->UNAME));
        WriteStreamPChar(stream, TextPtr(pass->PASS));
        WriteStreamCardinal(stream, pass->LINK);
    }
    WriteStreamInt(stream, RelationCount());
    for (const auto& relation : FRelationList) {
        WriteStreamCardinal(stream, relation->LINK);
        WriteStreamCardinal(stream, relation->TrGrp);
        WriteStreamCardinal(stream, relation->TrLvl);
    }
}

bool TACLRep::ReadFrom(IZelStream* stream)
{
    // A next LINK from the data below a LINK in use would hand that number out twice; this
    // holds also when the load stops early.
    struct TLinkGuard {
        TACLRep* Rep;
        // Runs on every way out of ReadFrom: the version mismatch, a truncated stream and success
        // alike.
        ~TLinkGuard() { Rep->RaiseNextLinkAboveLinks(); }
    } linkGuard{this};
    TRightsReader in(stream);
    try {
        // The 64-bit version as its low and high words, so that a short field is seen.
        const uint32_t low = in.Cardinal();
        const uint32_t high = in.Cardinal();
        // Example: low 5 and high 0 give version 5; any other value than ACLFormatVersion is
        // refused.
        const int64_t version = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
        // A mismatch returns before any record or FNextLink changes.
        if (version != ACLFormatVersion)
            return false;
        FVersion = version;
        // The file's next link replaces the store's own; the guard then raises it above every LINK
        // in use.
        FNextLink = in.Cardinal();

        // Each entry is read whole before it is applied, so a load that stops early never
        // leaves half an entry behind. Counts only bound the loops: nothing is reserved,
        // and a count larger than the data ends at the data's end. The finds of
        // FindOrAddHive and FindOrAddRelation go through indexes of this load, so a file of
        // many records does not scan the lists once per record.
        std::map<std::pair<int32_t, uint32_t>, TACHiveRecord*> hiveIndex;
        // Seeded with the store's hives, so a load into a filled store updates matching records;
        // try_emplace keeps the first of duplicate keys.
        for (const auto& hive : FHiveList)
            hiveIndex.try_emplace({hive->UID, hive->GID}, hive.get());
        const int32_t hiveCount = in.Int();
        for (int32_t i = 0; i < hiveCount; ++i) {
            const int32_t uid = in.Int();
            const uint32_t gid = in.Cardinal();
            TACBSwitches acb[4];
            for (TACBSwitches& a : acb)
                a = TextToAcb(in.Text());
            const std::string licensee = in.Text();
            const std::string autor = in.Text();
            const std::string comment = in.Text();
            // operator[] adds a null entry for a new key, which AppendHive then fills; a key that
            // repeats in the file overwrites the same record, so its last entry wins.
            TACHiveRecord*& found = hiveIndex[{uid, gid}];
            if (!found)
                found = &AppendHive(uid, gid);
            TACHiveRecord& hive = *found;
            for (TACRelation r = 0; r < 4; ++r)
                SetHiveAcb(hive, r, acb[r]);
            AssignRecordText(hive.LicenseeName, licensee);
            AssignRecordText(hive.Autor, autor);
            AssignRecordText(hive.Comment, comment);
        }

        const int32_t passCount = in.Int();
        for (int32_t i = 0; i < passCount; ++i) {
            const int32_t uid = in.Int();
            const uint32_t gid = in.Cardinal();
            const TACBSwitches acb = TextToAcb(in.Text());
            const int32_t count = in.Int();
            const std::string uname = in.Text();
            const std::string pass = in.Text();
            const uint32_t link = in.Cardinal();
            // Pass entries have no index: every entry goes to AddPass, and its LINK and COUNT come
            // from the file afterwards.
            TACPassRecord& record = AddPass(uid, gid, acb, uname, pass);
            record.LINK = link;
            record.COUNT = count;
        }

        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> relationIndex;
        for (const auto& relation : FRelationList)
            relationIndex.emplace(relation->LINK, relation->TrGrp, relation->TrLvl);
        const int32_t relationCount = in.Int();
        for (int32_t i = 0; i < relationCount; ++i) {
            const uint32_t link = in.Cardinal();
            const uint32_t trGrp = in.Cardinal();
            const uint32_t trLvl = in.Cardinal();
            // emplace reports a new triple only once, so a relation already in the store or
            // repeated in the file is added only once.
            if (relationIndex.emplace(link, trGrp, trLvl).second)
                AppendRelation(link, trGrp, trLvl);
        }
        // Reached only when every count has been read in full; the records already in the store
        // stay, so a load merges into them.
        return true;
    } catch (const ETruncated&) {
        return false;
    }
}

// --- IACLRep slots ---

void TACLRep::SaveToStream(IZelStream* stream)
{
    // Nothing is returned: a failure such as a text that does not fit is only reported.
    GuardedVoid(ACLReport("SaveToStream"), [&] { WriteTo(stream); });
}

bool TACLRep::SaveToFile(const char16_t* fileName)
{
    // WriteTo writes into memory first, so a failed save leaves the file as it was.
    return Guarded(ACLReport("SaveToFile"), false, [&] {
        auto buffer = TMemoryStream::Create();
        WriteTo(buffer.Get());
        return ReplaceRightsFile(WideToStr(fileName), buffer->Bytes());
    });
}

bool TACLRep::LoadFromStream(IZelStream* stream)
{
    // A null stream gives false without reading.
    return Guarded(ACLReport("LoadFromStream"), false, [&] { return stream && ReadFrom(stream); });
}

bool TACLRep::LoadFromFile(const char16_t* fileName)
{
    return Guarded(ACLReport("LoadFromFile"), false, [&] {
        const std::string path = WideToStr(fileName);
        struct stat st {};
        // A path that is empty or names no file gives false quietly; only a file that exists but
        // cannot be opened throws.
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return false;
        auto file = TFileStream::Open(path, TFileStream::fmOpenRead);
        if (!file)
            throw EStreamError("Cannot open file \"" + path + "\". " + ErrnoMessage(errno));
        return ReadFrom(file.Get());
    });
}

// For each source hive, a hive already here loses its pass records first, then ACB and texts are
// overwritten and the source's passes of the same UID and GID are added. Relations are not merged,
// and a pass's LINK and COUNT are not carried over. The pass list is walked again for every hive.
bool TACLRep::Merge(IACLRep* source)
{
    return Guarded(ACLReport("Merge"), false, [&] {
        if (!source)
            return true;
        ComPtr<IEnum> hives;
        source->HiveEnum(hives.Put());
        // A null source, or one without a hive enumerator, counts as merged and gives true.
        if (!hives)
            return true;
        ComPtr<IUnknown> item;
        hives->First(item.Put());
        while (item) {
            const auto atom = item.As<IACHiveAtom>();
            // An item that is no hive atom ends the merge early, still with true.
            if (!atom)
                break;
            const int32_t uid = atom->GetUID();
            const uint32_t gid = atom->GetGID();
            if (FindHive(uid, gid))
                DeletePassesOf(uid, gid);
            TACHiveRecord& hive = FindOrAddHive(uid, gid);
            SetHiveAcb(hive, 0, atom->GetAcbO());
            SetHiveAcb(hive, 1, atom->GetAcbG());
            SetHiveAcb(hive, 2, atom->GetAcbSG());
            SetHiveAcb(hive, 3, atom->GetAcbF());
            // One TBStr serves all three texts; each Put frees the previous text before the next
            // getter fills it.
            TBStr text;
            atom->GetAutor(text.Put());
            AssignRecordText(hive.Autor, text.Str());
            atom->GetLicenseeName(text.Put());
            AssignRecordText(hive.LicenseeName, text.Str());
            atom->GetComment(text.Put());
            AssignRecordText(hive.Comment, text.Str());

            ComPtr<IEnum> passes;
            source->PassEnum(passes.Put());
            ComPtr<IUnknown> passItem;
            if (passes)
                passes->First(passItem.Put());
            while (passItem) {
                const auto pass = passItem.As<IACPassAtom>();
                if (!pass)
                    break;
                // Only passes of the current hive's UID and GID are copied; each pass comes back
                // through AddPass with its ACB, name and digest.
                if (pass->GetUID() == uid && pass->GetGID() == gid) {
                    TBStr uname, digest;
                    pass->GetUName(uname.Put());
                    pass->GetPass(digest.Put());
                    AddPass(uid, gid, pass->GetACB(), uname.Str(), digest.Str());
                }
                passes->Next(passItem.Put());
            }
            hives->Next(item.Put());
        }
        return true;
    });
}

}  // namespace zel
