// The rights dump: the example row, an empty store, cut and empty columns.
#include "tests/secctx/ACLTestSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

using namespace zel;
using namespace zeltest;

class ACLDump : public ACLFixture {};

TEST_F(ACLDump, EmptyStore)
{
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
    EXPECT_EQ(stream->Bytes(), expected + std::string(1, '\0'));
    EXPECT_EQ(Store->DumpToStream(stream.Get()), E_NOTIMPL);
    EXPECT_EQ(Store->DumpToStream(nullptr), E_NOTIMPL);
    EXPECT_EQ(stream->Bytes().size(), expected.size() + 1);
}

TEST_F(ACLDump, ExampleRowsAndColumns)
{
    As(42, 2000123999u);
    Store->SetAutor(u"jdoe");
    Store->SetComment(u"");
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
    EXPECT_NE(dump.find("count:0002\r\n"), std::string::npos);
    EXPECT_NE(
        dump.find("\r\n|  00000000|  00000042|2 000123 999|Rea,Wri,App,Del,Aut,Red|Rea|Rea,Wri||-nil-|jdoe||\r\n"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\r\n|  00000000| -00000003|1 012345 890|||||-nil-|-nil-|Twenty-five characte|\r\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\r\n|00000001|-00000003|1 012345 890|Rea,Xte|00000000|name|DIGEST|00000001|\r\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\r\n|00000002|00000001|00000005|00000003|\r\n"), std::string::npos) << dump;

    char dir[] = "/tmp/zeldumpXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/dump.txt";
    EXPECT_EQ(Store->DumpToFile(W(path).c_str()), S_OK);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), dump + std::string(1, '\0'));
    EXPECT_EQ(Store->DumpToFile(W(std::string(dir) + "/no/dir/x").c_str()), E_FAIL);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST_F(ACLDump, TextColumnsAreCutAtCharacters)
{
    As(42, 2000123999u);
    Store->SetComment(W(std::string(19, 'c') + "\xC3\xA9zz").c_str());
    std::string twentyFive;
    for (int i = 0; i < 25; ++i)
        twentyFive += "\xC3\xA9";
    Store->SetAutor(W(twentyFive).c_str());
    Store->SetLicenseeName(W("M\xFCller").c_str());  // not UTF-8: one character per byte
    const std::string dump = Store->DumpText();
    const std::string row = "|M\xFCller|" + twentyFive.substr(0, 40) + "|" + std::string(19, 'c') + "\xC3\xA9|\r\n";
    EXPECT_NE(dump.find(row), std::string::npos) << dump;
}

TEST_F(ACLDump, AFailedDumpLeavesThePreviousOneWhole)
{
    char folder[] = "/tmp/zeldumpXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ASSERT_EQ(::mount("tmpfs", folder, "tmpfs", 0, "size=64k"), 0);
    const std::string path = std::string(folder) + "/rights.txt";
    ASSERT_EQ(Store->DumpToFile(W(path).c_str()), S_OK);
    std::ifstream in(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    for (int uid = 1; uid <= 1000; ++uid) {  // a dump of about 100 KiB
        As(uid, 2000123001u);
        Store->SetComment(u"c");
    }
    std::ofstream(std::string(folder) + "/filler", std::ios::binary) << std::string(40000, 'f');
    EXPECT_EQ(Store->DumpToFile(W(path).c_str()), E_FAIL);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
}
