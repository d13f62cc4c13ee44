// The rights file: exact bytes, round trips, loading twice, the merge, atomic saves, and
// bad input (short data, long length fields, huge counts, random bytes).
#include "foundation/CI_Crypto.h"
#include "secctx/ACLKeys.h"
#include "tests/secctx/ACLTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

using namespace zel;
using namespace zeltest;

// The largest single allocation made while a probe is on: a load must never allocate what
// a count or a length field in the data announces.
namespace {
// Shared by every thread, but only raised while the calling thread has a probe on. The probe's
// constructor sets it back to 0, so each probe reports only its own window.
std::atomic<size_t> gLargestAllocation{0};
// Per thread, so allocations that other threads make during a probe are not counted.
thread_local bool gProbeOn = false;

// Create it after the store it watches, as every test here does, so that the store's own
// construction stays outside the measured window. Largest may be read while the probe is still on.
struct TAllocationProbe {
    TAllocationProbe()
    {
        gLargestAllocation = 0;
        gProbeOn = true;
    }
    ~TAllocationProbe() { gProbeOn = false; }
    size_t Largest() const { return gLargestAllocation; }
};
}  // namespace

// Replaces the global allocator for the whole test program, so every plain new is seen here,
// including those inside the library under test. A request for 0 bytes asks malloc for 1, so a
// non-null pointer is still returned. A failed malloc throws bad_alloc, as the standard operator
// does.
void* operator new(size_t size)
{
    if (gProbeOn && size > gLargestAllocation)
        gLargestAllocation = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both the plain and the sized delete are replaced, so every block from the operator new above
// goes back through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

// The group id the holders here share, unless a test names another.
constexpr uint32_t Gid = 2000123001u;
// 262144 bytes. That is room for any text a length field may hold (65535 bytes), yet far below
// what a count of 0x7FFFFFFF records or a bogus length field would ask for.
constexpr size_t AllocationBound = 256 * 1024;

// Builds byte strings with embedded zeros, which a string literal would end at. Each value is cut
// to a char, so 0xE1 becomes the byte E1.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Little-endian, low byte first: Le32(3) gives 03 00 00 00, and Le32(0xFFFFFFFC), the COUNT of -4,
// gives FC FF FF FF.
std::string Le32(uint32_t v)
{
    return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// A present text as the file stores it, where the length counts the closing zero. Field("jdoe") is
// 05 00 00 00 j d o e 00 (9 bytes) and Field("") is 5 bytes, while an absent text is a bare
// Le32(0) of 4 bytes.
std::string Field(const std::string& text)
{
    return Le32(static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

// The eight version bytes a load requires. WrongVersionChangesNothing shows that neighbouring
// values, a set upper word and zero are all refused.
const std::string Header = Bytes({0x00, 0xE1, 0xF5, 0x05, 0, 0, 0, 0});

// A fresh directory per use, removed with everything in it when the object goes. If mkdtemp fails,
// Path stays empty.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/zelaclXXXXXX";
        // mkdtemp fills in the X's of name in place and returns it. Path copies the result before
        // the local buffer goes away.
        Path = ::mkdtemp(name) ? name : "";
    }
    // The path is single-quoted so the shell takes it as one argument.
    ~TempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
    // Names come in readdir order, which is not sorted. The callers only compare against a single
    // name or count the entries.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(Path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    std::string Path;
};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Fixture for the file tests. Fill builds one store that uses every part of the layout.
class ACLFile : public ACLFixture {
protected:
    // Two holders (one without texts), passwords, links of two passes.
    void Fill(TACLRep* store)
    {
        // Holder 2 comes first, so it heads the chain. Its class-3 password also sets swXtended in
        // its class-3 ACB. GrantDelete(0, 5, 3) gives that pass LINK 1 and the relation (1, 5, 3),
        // and holder 3 later gets LINK 2 and (2, 6, 1). Holder 3 sets no text, so all three of its
        // texts stay absent. The negative COUNT checks that the field is kept as a signed value.
        As(2, Gid);
        store->SetAutor(u"jdoe");
        store->SetComment(u"");
        store->GrantRead(2, 0, 0);
        store->GrantWrite(3, 0, 0);
        store->SetPassword(u"Default", u"pw", 0x03, 3);
        store->GrantDelete(0, 5, 3);
        As(3, 2000123002u);
        store->GrantAuthor(1, 0, 0);
        store->SetPassword(u"other", u"pw2", 0x01, 1);
        store->GrantRead(0, 6, 1);
        store->PassAt(1)->COUNT = -4;
    }
};

TEST_F(ACLFile, NewStoreIsTwentyFourBytes)
{
    const std::string bytes = Saved(Store.Get());
    // The header, then the next link 1 and zero counts of hives, passes and relations: 8 + 4 × 4 =
    // 24 bytes.
    EXPECT_EQ(bytes, Header + Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto loaded = NewStore();
    EXPECT_TRUE(Load(loaded.Get(), bytes));
    EXPECT_TRUE(loaded->IsEmpty());
    EXPECT_EQ(loaded->PassCount() + loaded->RelationCount(), 0);
    EXPECT_EQ(loaded->NextLink(), 1u);
}

TEST_F(ACLFile, AFilledStoreSavesAsTheLayoutGivesIt)
{
    // Written out field by field from the layout, so that writer and reader cannot share
    // a layout error.
    Fill(Store.Get());
    const std::string key = ACLKeys().PasswordKey;
    // The order is: next link, hive count, and each hive as UID, GID, ACB texts for classes 0 to
    // 3, then LicenseeName, Autor and Comment. Then the pass count, with each pass as UID, GID,
    // ACB text, COUNT, UNAME, digest and LINK. Last come the relation count and triples whose
    // middle value is TrGrp. Pass ACBs gain the right granted through their link (swDelete,
    // swRead) on top of the bits given to SetPassword.
    const std::string expected =
        Header + Le32(3) + Le32(2)                                                                    //
        + Le32(2) + Le32(Gid) + Field("") + Field("") + Field("swRead") + Field("swWrite,swXtended")  //
        + Le32(0) + Field("jdoe") + Field("")                                                         // no LicenseeName
        + Le32(3) + Le32(2000123002u) + Field("") + Field("swAuthor,swXtended") + Field("") + Field("")  //
        + Le32(0) + Le32(0) + Le32(0)                                                                    //
        + Le32(2)                                                                                        //
        + Le32(2) + Le32(Gid) + Field("swRead,swWrite,swDelete") + Le32(0) + Field("Default")            //
        + Field(KeyedDigestA("pw", key)) + Le32(1)                                                       //
        + Le32(3) + Le32(2000123002u) + Field("swRead") + Le32(0xFFFFFFFCu) + Field("other")             //
        + Field(KeyedDigestA("pw2", key)) + Le32(2)                                                      //
        + Le32(2) + Le32(1) + Le32(5) + Le32(3) + Le32(2) + Le32(6) + Le32(1);
    EXPECT_EQ(Saved(Store.Get()), expected);
    auto loaded = NewStore();
    ASSERT_TRUE(Load(loaded.Get(), expected));
    // The text "swAuthor,swXtended" comes back as its bit set.
    EXPECT_EQ(loaded->HiveAt(1)->ACB[1], (1u << swAuthor) | (1u << swXtended));
    EXPECT_EQ(loaded->PassAt(0)->UNAME, std::string("Default"));
    EXPECT_EQ(loaded->RelationAt(1)->TrGrp, 6u);
}

TEST_F(ACLFile, TextsTheFileCannotHoldAreRefused)
{
    As(2, Gid);
    // The length field holds at most 65535: 65534 bytes of text. UTF-8 texts count bytes.
    EXPECT_EQ(Store->SetComment(W(std::string(65535, 'c')).c_str()), E_INVALIDARG);
    // 32768 × é is 65536 UTF-8 bytes, beyond the 65534-byte limit, although it is only 32768
    // UTF-16 units.
    EXPECT_EQ(Store->SetAutor(std::u16string(32768, u'\u00E9').c_str()), E_INVALIDARG);
    EXPECT_TRUE(Store->IsEmpty()) << "nothing changed, not even a record made";
    // 65534 bytes plus the closing zero give the largest length field, 65535, so this text is
    // accepted and creates the record.
    EXPECT_EQ(Store->SetLicenseeName(W(std::string(65534, 'l')).c_str()), 0);
    EXPECT_EQ(Store->SetPassword(W(std::string(65535, 'u')).c_str(), u"pw", 1, 0), E_INVALIDARG);
    EXPECT_EQ(Store->SetPassword(u"u", W(std::string(65535, 'p')).c_str(), 1, 0), E_INVALIDARG);
    EXPECT_EQ(Store->PassCount(), 0);
    EXPECT_EQ(Store->HiveAt(0)->ACB[0], 0) << "no password rights offered either";

    auto loaded = NewStore();
    ASSERT_TRUE(Load(loaded.Get(), Saved(Store.Get())));
    // The loaded record keeps all 65534 bytes, so nothing is cut at the limit on the way back in
    // either.
    EXPECT_EQ(loaded->HiveAt(0)->LicenseeName->size(), 65534u);

    // A writer that meets a longer text anyway (brought by a merge from another kind of
    // store) fails the save and leaves the file as it was.
    Store->HiveAt(0)->Comment = std::string(65535, 'x');
    TempDir dir;
    const std::string path = dir.Path + "/rights.acl";
    std::ofstream(path, std::ios::binary) << "old";
    EXPECT_FALSE(Store->SaveToFile(W(path).c_str()));
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Saved(Store.Get()), "") << "the stream gets nothing";
}

TEST_F(ACLFile, NextLinkNeverFallsBelowALinkInUse)
{
    // One pass record with LINK 5 and an empty ACB text; the load accepts a plain "p" where a
    // digest would stand.
    const std::string pass = Le32(2) + Le32(Gid) + Field("") + Le32(0) + Field("u") + Field("p") + Le32(5);
    // Stored next link 1, no hives, the pass, then the relations (7, 1, 1) and (5, 2, 2).
    const std::string file = Header + Le32(1) + Le32(0) + Le32(1) + pass + Le32(2) + Le32(7) + Le32(1) + Le32(1)
                             + Le32(5) + Le32(2) + Le32(2);
    ASSERT_TRUE(Load(Store.Get(), file));
    // The highest link read is 7, from a relation, so the next link is 7 + 1 = 8. It is neither
    // the stored 1 nor the pass's 5 + 1.
    EXPECT_EQ(Store->NextLink(), 8u);
    As(3, Gid);
    Store->SetComment(u"c");
    ASSERT_EQ(Store->SetPassword(u"n", u"p", 1, 0), 0);
    ASSERT_EQ(Store->GrantRead(0, 9, 9), 0);
    EXPECT_EQ(Store->PassAt(1)->LINK, 8u) << "a number of its own";

    // Also when the load stops early: what was read counts.
    auto cut = NewStore();
    // The pass count announces 2 but only one pass follows. The load fails, yet the pass already
    // read with LINK 5 lifts the next link to 6.
    EXPECT_FALSE(Load(cut.Get(), Header + Le32(1) + Le32(0) + Le32(2) + pass));
    EXPECT_EQ(cut->NextLink(), 6u);
}

TEST_F(ACLFile, MergeKeepsTextsThatAreNotUtf8)
{
    auto source = NewStore();
    As(2, Gid);
    source->SetComment(u"c");
    // The bytes E9 and FC on their own are not valid UTF-8. They are set directly on the records,
    // so no setter ever sees them.
    source->HiveAt(0)->Autor = std::string("Jos\xE9");
    source->AddPass(2, Gid, 0x01, "M\xFCller", KeyedDigestA("pw", ACLKeys().PasswordKey));
    ASSERT_TRUE(Store->Merge(source.Get()));
    // Merge copies the texts byte for byte.
    EXPECT_EQ(Store->HiveAt(0)->Autor, std::string("Jos\xE9"));
    EXPECT_EQ(Store->PassAt(0)->UNAME, std::string("M\xFCller"));
    EXPECT_EQ(Store->CheckPassword(W("M\xFCller").c_str(), u"pw"), 0);
    EXPECT_EQ(Text(Store.Get(), &TACLRep::GetAutor, 2, Gid), "Jos\xE9");
}

TEST_F(ACLFile, RoundTripKeepsAllButAbsentTexts)
{
    Fill(Store.Get());
    const std::string first = Saved(Store.Get());
    auto loaded = NewStore();
    ASSERT_TRUE(Load(loaded.Get(), first));
    // After Fill the last link handed out is 2, so the load gives 3.
    EXPECT_EQ(loaded->NextLink(), 3u);
    EXPECT_EQ(loaded->PassAt(1)->COUNT, -4);
    const std::string second = Saved(loaded.Get());

    // The only change: each absent hive text came back present and empty (4 bytes -> 5).
    for (int i = 0; i < Store->HiveCount(); ++i) {
        auto hive = Store->HiveAt(i);
        for (TRecordText* t : {&hive->LicenseeName, &hive->Autor, &hive->Comment})
            if (!*t)
                *t = std::string();
    }
    EXPECT_EQ(second, Saved(Store.Get()));
    EXPECT_EQ(second.size(), first.size() + 4);  // LicenseeName of one, all three of the other
}

TEST_F(ACLFile, LoadingTwiceDoublesPassRecordsOnly)
{
    Fill(Store.Get());
    const std::string bytes = Saved(Store.Get());
    auto twice = NewStore();
    ASSERT_TRUE(Load(twice.Get(), bytes));
    ASSERT_TRUE(Load(twice.Get(), bytes));
    // Hive and relation entries are matched against the records already there, while each pass
    // entry is appended again.
    EXPECT_EQ(twice->HiveCount(), Store->HiveCount());
    EXPECT_EQ(twice->RelationCount(), Store->RelationCount());
    EXPECT_EQ(twice->PassCount(), 2 * Store->PassCount());
}

TEST_F(ACLFile, WrongVersionChangesNothing)
{
    Fill(Store.Get());
    const std::string before = Saved(Store.Get());
    // A next link of 9 and three zero counts. A load that went through would raise the next link
    // from 3 to 9 and so change the saved bytes.
    const std::string rest = Le32(9) + Le32(0) + Le32(0) + Le32(0);
    for (uint64_t version : {99999999ull, 100000001ull, 100000000ull | (1ull << 32), 0ull}) {
        std::string file;
        // The version is written as eight little-endian bytes; the third value differs from an
        // accepted one only in its upper four.
        for (int i = 0; i < 8; ++i)
            file.push_back(static_cast<char>(version >> (8 * i)));
        EXPECT_FALSE(Load(Store.Get(), file + rest)) << version;
        EXPECT_EQ(Saved(Store.Get()), before);
    }
}

TEST_F(ACLFile, AcbTextsAreReadByName)
{
    // Hive 7 with ACB texts for classes 0 to 3, then absent LicenseeName, Autor and Comment, and
    // zero pass and relation counts.
    const std::string file = Header + Le32(1) + Le32(1) + Le32(7) + Le32(Gid) + Field("swWrite,swRead")
                             + Field("xxswReadxx") + Field("") + Field("SWREAD") + Le32(0) + Le32(0) + Le32(0) + Le32(0)
                             + Le32(0);
    ASSERT_TRUE(Load(Store.Get(), file));
    const auto hive = Store->HiveAt(0);
    // Names are found inside the text in any order, even with other letters around them, but only
    // in their exact case. "swWrite,swRead" gives 0x03, "xxswReadxx" gives 0x01 and "SWREAD" gives
    // nothing.
    EXPECT_EQ(hive->ACB[0], 0x03);
    EXPECT_EQ(hive->ACB[1], 0x01);
    EXPECT_EQ(hive->ACB[2], 0);
    EXPECT_EQ(hive->ACB[3], 0);
    EXPECT_EQ(hive->Autor, std::string());  // absent in the file, empty in the store
}

TEST_F(ACLFile, MergeReplacesPasswordsOfSharedHolders)
{
    Fill(Store.Get());  // target: holders 2 and 3 with passes and links
    auto source = NewStore();
    As(2, Gid);
    source->SetComment(u"from source");
    source->GrantAppend(0, 0, 0);
    source->SetPassword(u"new", u"pw9", 0x10, 2);
    source->AddPass(44, Gid, 0x7F, "orphan", "x");  // no hive in the source: not copied
    source->PassAt(0)->COUNT = 5;
    source->PassAt(0)->LINK = 8;

    // Holder 2 is in both stores. Its texts and ACBs are taken from the source, and its old pass
    // in the target is dropped along with that pass's relations. The source's pass is added with
    // COUNT and LINK set back to 0.
    ASSERT_TRUE(Store->Merge(source.Get()));
    ASSERT_EQ(Store->HiveCount(), 2);
    const auto hive = Store->HiveAt(0);  // keeps its place in the chain
    EXPECT_EQ(hive->UID, 2);
    EXPECT_EQ(hive->Comment, std::string("from source"));
    EXPECT_EQ(hive->Autor, std::string());  // the source lacks it: empty
    // Classes 0 and 2 now hold the source's rights (Append, and swXtended from its class-2
    // password). The target's swRead in class 2 and its class-3 rights are gone.
    EXPECT_EQ(hive->ACB[0], 1u << swAppend);
    EXPECT_EQ(hive->ACB[2], 1u << swXtended);
    EXPECT_EQ(hive->ACB[3], 0);
    ASSERT_EQ(Store->PassCount(), 2);  // holder 3's and the new one of holder 2
    EXPECT_EQ(Store->PassAt(0)->UID, 3);
    const auto merged = Store->PassAt(1);
    EXPECT_EQ(merged->UNAME, std::string("new"));
    EXPECT_EQ(merged->COUNT, 0);
    EXPECT_EQ(merged->LINK, 0u);
    EXPECT_EQ(Store->RelationCount(), 1);  // the links of holder 2's old pass are gone

    // A null source merges nothing and still reports success.
    EXPECT_TRUE(Store->Merge(nullptr));
}

TEST_F(ACLFile, MergeIntoItselfDropsPasswordsOfHolders)
{
    Fill(Store.Get());
    Store->AddPass(44, Gid, 0, "orphan", "x");
    // The store is its own source, so every pass whose holder has a record is dropped, as in a
    // merge from another store. Pass 44, whose holder has no record, stays.
    ASSERT_TRUE(Store->Merge(Store.Get()));
    EXPECT_EQ(Store->HiveCount(), 2);
    ASSERT_EQ(Store->PassCount(), 1);
    EXPECT_EQ(Store->PassAt(0)->UID, 44);

    ComPtr<IACLRep> empty;
    Store->CreateEmpty(empty.Put());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsEmpty());
    As(2, Gid);
    EXPECT_EQ(empty->GetRelation(2, Gid), 0);  // same owner
}

TEST_F(ACLFile, SaveToFileReplacesAtomically)
{
    TempDir dir;
    const std::string path = dir.Path + "/rights.acl";
    Fill(Store.Get());
    {
        std::ofstream old(path, std::ios::binary);
        // 5000 bytes, longer than the new content, so leftover old bytes would show in the
        // comparison below.
        old << std::string(5000, 'o');
    }
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(Store->SaveToFile(W(path).c_str()));
    EXPECT_EQ(ReadFile(path), Saved(Store.Get()));
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The replaced file keeps its earlier 0640 mode, and only rights.acl is left in the directory.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"rights.acl"});

    auto loaded = NewStore();
    EXPECT_TRUE(loaded->LoadFromFile(W(path).c_str()));
    EXPECT_EQ(loaded->PassCount(), Store->PassCount());
    EXPECT_FALSE(loaded->LoadFromFile(W(dir.Path + "/missing").c_str()));

    // A save that cannot complete leaves what was there and no temporary file.
    EXPECT_FALSE(Store->SaveToFile(W(dir.Path + "/no/such/dir").c_str()));
    ASSERT_EQ(::mkdir((dir.Path + "/taken").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.Path + "/taken/inner").c_str(), 0755), 0);
    // A directory that is not empty stands where the file should go, so it cannot be replaced.
    EXPECT_FALSE(Store->SaveToFile(W(dir.Path + "/taken").c_str()));
    // Only rights.acl and taken: the failed saves left no temporary file behind.
    EXPECT_EQ(dir.Entries().size(), 2u);
    EXPECT_FALSE(Store->SaveToFile(u""));
    EXPECT_TRUE(Store->SaveToFile(W(dir.Path + "/" + std::string(255, 'r')).c_str())) << "a name at the limit";
    EXPECT_EQ(dir.Entries().size(), 3u);
}

TEST_F(ACLFile, PipeInPlaceOfAFileIsNoWait)
{
    TempDir dir;
    const std::string pipe = dir.Path + "/pipe";
    // A FIFO with nobody at the other end. Opening it to read or write could block, so both the
    // load and the dump must fail instead of waiting.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(Store->LoadFromFile(W(pipe).c_str()));
    EXPECT_EQ(Store->DumpToFile(W(pipe).c_str()), E_FAIL);
}

TEST_F(ACLFile, TruncatedAtEveryOffsetFails)
{
    Fill(Store.Get());
    const std::string bytes = Saved(Store.Get());
    // Every prefix, from 0 bytes up to one byte short of the full file.
    for (size_t n = 0; n < bytes.size(); ++n) {
        auto store = NewStore();
        TAllocationProbe probe;
        EXPECT_FALSE(Load(store.Get(), bytes.substr(0, n))) << "cut at " << n;
        // A cut count or length field must not lead to an allocation of the size it announces.
        EXPECT_LT(probe.Largest(), AllocationBound);
        // What did come is whole: every record that stayed was read completely.
        EXPECT_LE(store->HiveCount(), Store->HiveCount());
        EXPECT_LE(store->PassCount(), Store->PassCount());
    }
    // Reading through a file gives the same.
    TempDir dir;
    const std::string path = dir.Path + "/cut.acl";
    // Three bytes short, so the last relation's final field is incomplete.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    EXPECT_FALSE(Store->LoadFromFile(W(path).c_str()));
}

TEST_F(ACLFile, LongLengthFieldsRaiseTheStreamFault)
{
    for (uint32_t length : {65536u, 0x7FFFFFFFu, 0xFFFFFFFFu - 1}) {
        // A hive entry whose first ACB text announces the length, then a little data.
        const std::string file = Header + Le32(1) + Le32(1) + Le32(7) + Le32(Gid) + Le32(length) + "swRead";
        auto store = NewStore();
        auto stream = TMemoryStream::Create(file);
        TAllocationProbe probe;
        // Only lengths above 65535 as a signed value must throw. 0xFFFFFFFE is -2 as an int32 and
        // skips this part, but all three lengths still have to fail the load below.
        if (static_cast<int32_t>(length) > 65535) {
            try {
                store->ReadFrom(stream.Get());
                ADD_FAILURE() << "no fault for " << length;
            } catch (const EStreamError& e) {
                EXPECT_STREQ(e.what(), "Stream read fault, string is longer than 65535");
            }
        }
        EXPECT_FALSE(Load(store.Get(), file));
        EXPECT_LT(probe.Largest(), AllocationBound);
    }
}

TEST_F(ACLFile, HugeCountsEndWithTheData)
{
    // A whole hive entry: UID 7, four empty ACB texts and three absent texts.
    const std::string hive =
        Le32(7) + Le32(Gid) + Field("") + Field("") + Field("") + Field("") + Le32(0) + Le32(0) + Le32(0);
    // Each of the first three files announces 0x7FFFFFFF records but brings at most two, so the
    // load must end when the data does.
    const std::string files[] = {
        Header + Le32(1) + Le32(0x7FFFFFFF) + hive + hive,
        Header + Le32(1) + Le32(0) + Le32(0x7FFFFFFF) + Le32(1) + Le32(Gid) + Field("") + Le32(0) + Field("u")
            + Field("p") + Le32(0),
        Header + Le32(1) + Le32(0) + Le32(0) + Le32(0x7FFFFFFF) + Le32(1) + Le32(2) + Le32(3),
        Header + Le32(1) + Le32(0x80000000u) + Le32(0x80000000u) + Le32(0x80000000u),  // negative: nothing
    };
    for (size_t i = 0; i < std::size(files); ++i) {
        auto store = NewStore();
        TAllocationProbe probe;
        // Only the last file, with counts that are negative as signed values, loads, and it adds
        // no records.
        EXPECT_EQ(Load(store.Get(), files[i]), i == 3) << i;
        EXPECT_LT(probe.Largest(), AllocationBound);
        // The two equal hives of the first file match each other and make one record, so no file
        // yields more than one.
        EXPECT_LE(store->HiveCount() + store->PassCount() + store->RelationCount(), 1);
    }
}

TEST_F(ACLFile, ManyRecordsLoad)
{
    // Each hive and relation entry of a load is matched against the store's records; a
    // scan per entry would take minutes here (the load time is measured by acl_bench).
    const uint32_t n = 200000;
    // n + 1 hive entries with UIDs i % n. The last repeats UID 0, so n records remain.
    std::string file = Header + Le32(1) + Le32(n + 1);
    for (uint32_t i = 0; i <= n; ++i)
        file += Le32(i % n) + Le32(Gid) + Field("") + Field("") + Field("") + Field("") + Le32(0) + Le32(0) + Le32(0);
    // No passes, then n + 1 relations (1, i % n, 3). The repeat of TrGrp 0 and the one matching
    // the existing (1, 5, 3) add nothing, leaving n.
    file += Le32(0) + Le32(n + 1);
    for (uint32_t i = 0; i <= n; ++i)
        file += Le32(1) + Le32(i % n) + Le32(3);
    auto store = NewStore();
    store->FindOrAddRelation(1, 5, 3);
    ASSERT_TRUE(Load(store.Get(), file));
    EXPECT_EQ(store->HiveCount(), static_cast<int32_t>(n));
    EXPECT_EQ(store->RelationCount(), static_cast<int32_t>(n));  // (1, 5, 3) was there already
    // The relation present before the load keeps first place.
    EXPECT_EQ(store->RelationAt(0)->TrGrp, 5u);
}

TEST_F(ACLFile, RandomBytesNeverBreakTheLoader)
{
    Fill(Store.Get());
    const std::string valid = Saved(Store.Get());
    // A fixed seed makes every run feed the same bytes.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        if (round % 2 == 0) {
            // A valid file with a few bytes changed: reaches deep into the reader.
            data = valid;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f)
                data[rng() % data.size()] = static_cast<char>(rng());
            // Then the data is cut at a random length, anywhere from 0 bytes to the whole.
            data.resize(rng() % (data.size() + 1));
        } else {
            data.resize(rng() % 200);
            for (char& c : data)
                c = static_cast<char>(rng());
            // Rounds 1, 5, 9 and so on get the valid header in front, so the reader passes the
            // version check and meets random counts and lengths.
            if (round % 4 == 1)
                data = Header + data;
        }
        auto store = NewStore();
        TAllocationProbe probe;
        // The result is ignored; the load only has to return within the allocation bound.
        Load(store.Get(), data);
        EXPECT_LT(probe.Largest(), AllocationBound);
    }
}
