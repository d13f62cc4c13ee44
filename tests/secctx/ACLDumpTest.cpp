// The rights dump: the example row, an empty store, cut and empty columns.
#include "tests/common/TestFiles.h"
#include "tests/secctx/ACLTestSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <utility>

using namespace zel;
using namespace zeltest;

// ACLDump adds nothing to ACLFixture; it only gives these tests their own suite name.
class ACLDump : public ACLFixture {};

TEST_F(ACLDump, EmptyStore)
{
    // Each of the three sections has a header with count:0000, its column headings and two empty
    // lines after it, and every line ends in CRLF.
    const std::string expected =
        "1.0.0.0\r\n1\r\n"
        "== Typ 0 records (global rights)==================================================== count:0000\r\n"
        "|  RT      |  UID     |  GID       |          ACB          | LicenseeName | Autor   | Comment |\r\n"
        "|          |          |            |O     G     SG    F    |              |         |         |\r\n"
        "|  [uint]  |  [uint]  |  [uint]    |{Set} {Set} {Set} {Set}| [pac]        | [pac]   | [pac]   |\r\n"
        "|==========|==========|V|=LIC==|SG=|RWADX=RWADX=RWADX=RWADX|==============|=========|==========\r\n"
        "\r\n\r\n"
        "== Typ 1 records (password rights)===================== count:0000\r\n"
        "| RT     | UID    |  GID       |ACB  | COUNT  |UNAME|PASS  |LINK  \r\n"
        "| [uint] | [uint] |  [uint]    |{Set}| [uint] |     |      |[uint]\r\n"
        "|========|========|V|=LIC==|SG=|=====|========|=====|======|======\r\n"
        "\r\n\r\n"
        "== Typ 2 records (password link list)= count:0000\r\n"
        "| RT     | LINK   | TrGrp  | TrLvl   \r\n"
        "| [uint] | [uint] | [uint] | [uint]  \r\n"
        "|========|========|========|=========\r\n"
        "\r\n\r\n";
    auto stream = TMemoryStream::Create();
    Store->WriteDump(stream.Get());
    // WriteDump writes the text followed by one zero byte.
    EXPECT_EQ(stream->Bytes(), expected + std::string(1, '\0'));
    EXPECT_EQ(Store->DumpToStream(stream.Get()), E_NOTIMPL);
    EXPECT_EQ(Store->DumpToStream(nullptr), E_NOTIMPL);
    // Neither DumpToStream call, with a stream or with null, added anything to the stream.
    EXPECT_EQ(stream->Bytes().size(), expected.size() + 1);
}

TEST_F(ACLDump, ExampleRowsAndColumns)
{
    As(42, 2000123999u);
    Store->SetAutor(u"jdoe");
    Store->SetComment(u"");
    // The six rights granted with first argument 0 fill the O column; those granted with 1 and 2
    // below fill the G and SG columns, and F stays empty.
    for (auto g : {&TACLRep::GrantRead, &TACLRep::GrantWrite, &TACLRep::GrantAppend, &TACLRep::GrantDelete,
                   &TACLRep::GrantAuthor, &TACLRep::GrantRedline})
        (Store.Get()->*g)(0, 0, 0);
    Store->GrantRead(1, 0, 0);
    Store->GrantRead(2, 0, 0);
    Store->GrantWrite(2, 0, 0);
    As(-3, 1123457890u);
    Store->SetComment(u"Twenty-five characters!!!");
    Store->FindOrAddRelation(1, 5, 3);
    Store->AddPass(-3, 1123457890u, 0x41, "name", "DIGEST").LINK = 1;

    const std::string dump = Store->DumpText();
    // There are two type 0 records, one for each identity used above.
    EXPECT_NE(dump.find("count:0002\r\n"), std::string::npos);
    EXPECT_NE(
        dump.find("\r\n|  00000000|  00000042|2 000123 999|Rea,Wri,App,Del,Aut,Red|Rea|Rea,Wri||-nil-|jdoe||\r\n"),
        std::string::npos)
        << dump;
    // In the rows, a text set to empty prints as nothing, while one that was never set prints
    // -nil-. A negative UID keeps its sign in the padded column.
    EXPECT_NE(dump.find("\r\n|  00000000| -00000003|1 012345 890|||||-nil-|-nil-|Twenty-five characte|\r\n"),
              std::string::npos)
        << dump;
    // The pass record shows flags 0x41 as "Rea,Xte" and the LINK value 1 that was set on it.
    EXPECT_NE(dump.find("\r\n|00000001|-00000003|1 012345 890|Rea,Xte|00000000|name|DIGEST|00000001|\r\n"),
              std::string::npos)
        << dump;
    // The relation added with 1, 5 and 3 becomes type 2 record number 2.
    EXPECT_NE(dump.find("\r\n|00000002|00000001|00000005|00000003|\r\n"), std::string::npos) << dump;

    const TTempDir dir("zeldump");
    const std::string path = dir / "dump.txt";
    EXPECT_EQ(Store->DumpToFile(W(path).c_str()), S_OK);
    // The file gets the same text as DumpText plus the zero byte.
    EXPECT_EQ(ReadFile(path), dump + std::string(1, '\0'));
    // A path inside missing directories cannot be written and gives E_FAIL.
    EXPECT_EQ(Store->DumpToFile(W(dir / "no/dir/x").c_str()), E_FAIL);
}

TEST_F(ACLDump, TextColumnsAreCutAtCharacters)
{
    As(42, 2000123999u);
    Store->SetComment(W(std::string(19, 'c') + "\xC3\xA9zz").c_str());
    std::string twentyFive;
    for (int i = 0; i < 25; ++i)
        twentyFive += "\xC3\xA9";
    // Twenty-five é take 50 bytes, and the row expects only the first 20 characters, 40 bytes. The
    // comment likewise keeps 19 c and the é, then is cut before "zz".
    Store->SetAutor(W(twentyFive).c_str());
    Store->SetLicenseeName(W("M\xFCller").c_str());  // not UTF-8: one character per byte

    // A byte that is no UTF-8 is one character, but so is a lead byte with every continuation
    // byte it announces, also when it encodes no character: dumps have always counted so.
    const std::pair<std::string, std::string> cuts[] = {
        {"\xC0\xAFz", "\xC0\xAF"},                  // an overlong form
        {"\xED\xA0\x80z", "\xED\xA0\x80"},          // an encoded surrogate
        {"\xF4\x90\x80\x80z", "\xF4\x90\x80\x80"},  // past U+10FFFF
        {"\xF8\x80\x80\x80z", "\xF8\x80\x80\x80"},  // a lead byte above F4
        {"\xE2\x82z", "\xE2"},                      // cut short by another byte
        {"\x80\x80z", "\x80"},                      // continuation bytes alone
        {"\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80"},  // a character of four bytes
    };
    for (size_t i = 0; i < std::size(cuts); ++i)
        Store->AddPass(42, 2000123999u, 0, std::string(19, 'u') + cuts[i].first, "P" + std::to_string(i));

    const std::string dump = Store->DumpText();
    const std::string row = "|M\xFCller|" + twentyFive.substr(0, 40) + "|" + std::string(19, 'c') + "\xC3\xA9|\r\n";
    EXPECT_NE(dump.find(row), std::string::npos) << dump;
    for (size_t i = 0; i < std::size(cuts); ++i)
        EXPECT_NE(dump.find("|" + std::string(19, 'u') + cuts[i].second + "|P" + std::to_string(i) + "|"),
                  std::string::npos)
            << testing::PrintToString(cuts[i].first) << "\n"
            << dump;
}

TEST_F(ACLDump, AFailedDumpLeavesThePreviousOneWhole)
{
    const TTempDir folder("zeldump");
    // A tmpfs of 64 KiB is mounted on the folder. The first dump, of an empty store, fits in it.
    ASSERT_EQ(::mount("tmpfs", folder.Path().c_str(), "tmpfs", 0, "size=64k"), 0);
    const std::string path = folder / "rights.txt";
    ASSERT_EQ(Store->DumpToFile(W(path).c_str()), S_OK);
    const std::string before = ReadFile(path);
    // A thousand records, each with a comment, make a dump of about 100 KiB.
    for (int uid = 1; uid <= 1000; ++uid) {  // a dump of about 100 KiB
        As(uid, 2000123001u);
        Store->SetComment(u"c");
    }
    // The filler takes 40000 bytes of the space, so the bigger dump cannot be written. It must
    // fail with E_FAIL and leave rights.txt exactly as before.
    WriteFile(folder / "filler", std::string(40000, 'f'));
    EXPECT_EQ(Store->DumpToFile(W(path).c_str()), E_FAIL);
    EXPECT_EQ(ReadFile(path), before);
    ::umount2(folder.Path().c_str(), MNT_DETACH);
}
