// Passwords and take-over: set, remove, check, whether one is needed, the take-over code
// and its steps, and the library settings that hold the keys.
#include "foundation/CI_Crypto.h"
#include "foundation/LogBook.h"
#include "secctx/ACLKeys.h"
#include "tests/secctx/ACLTestSupport.h"

#include <unistd.h>

#include <fstream>

using namespace zel;
using namespace zeltest;

namespace {
constexpr uint32_t Gid = 2000123001u;
constexpr uint32_t ForeignGid = 2000555001u;

// The text with the letter case of every letter turned round.
std::string Flipped(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c))
                                  ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

class ACLPassword : public ACLFixture {};

TEST_F(ACLPassword, SetCheckAndRemove)
{
    As(1, Gid);
    EXPECT_EQ(Store->SetPassword(u"Default", u"pw", 0x03, 3), -3);  // no record yet
    EXPECT_EQ(Store->PassCount(), 0);

    Store->SetComment(u"me");
    ASSERT_EQ(Store->SetPassword(u"Default", u"pw", 0x03, 3), 0);
    Store->PassAt(0)->COUNT = 6;
    Store->GrantRead(0, 1, 1);  // gives the pass record LINK 1
    ASSERT_EQ(Store->SetPassword(u"second", u"pw2", 0x04, 1), 0);
    ASSERT_EQ(Store->PassCount(), 1);
    const auto pass = Store->PassAt(0);
    EXPECT_EQ(pass->UNAME, std::string("second"));
    EXPECT_EQ(pass->PASS, KeyedDigestA("pw2", ACLKeys().PasswordKey));
    EXPECT_EQ(pass->ACB, 0x04);
    EXPECT_EQ(pass->COUNT, 6);
    EXPECT_EQ(pass->LINK, 1u);
    EXPECT_EQ(Store->HiveAt(0)->ACB[1], 1u << swXtended);

    EXPECT_EQ(Store->CheckPassword(u"second", u"pw2"), 0);
    EXPECT_EQ(Store->CheckPassword(u"Second", u"pw2"), -2);
    EXPECT_EQ(Store->CheckPassword(u"second", u"pw"), -2);
    As(9, ForeignGid);  // any identity's password record is accepted
    EXPECT_EQ(Store->CheckPassword(u"second", u"pw2"), 0);

    As(1, Gid);
    EXPECT_EQ(Store->RemovePassword(u"second", u"wrong", 1), -5);
    EXPECT_EQ(Store->PassCount(), 1);
    EXPECT_EQ(Store->HiveAt(0)->ACB[1], 0);  // cleared before the password is tested
    EXPECT_EQ(Store->RemovePassword(u"second", u"pw2", 3), 0);
    EXPECT_EQ(Store->PassCount(), 0);
    EXPECT_EQ(Store->RelationCount(), 0);
    As(2, Gid);
    EXPECT_EQ(Store->RemovePassword(u"second", u"pw2", 3), -5);
}

TEST_F(ACLPassword, RemoveAllPasswords)
{
    As(1, Gid);
    EXPECT_EQ(Store->RemoveAllPasswords(), -5);  // no record
    Store->SetComment(u"me");
    for (TACRelation r = 0; r < 4; ++r)
        Store->SetPassword(u"u", u"p", 0, r);
    Store->PassAt(0)->LINK = 0;
    const std::string digest = KeyedDigestA("p", ACLKeys().PasswordKey);
    Store->AddPass(1, Gid, 0, "u2", digest);
    Store->AddPass(5, Gid, 0, "keep", digest);
    Store->AddPass(1, Gid, 0, "u3", digest);
    EXPECT_EQ(Store->RemoveAllPasswords(), 0);
    ASSERT_EQ(Store->PassCount(), 1);
    EXPECT_EQ(Store->PassAt(0)->UID, 5);
    for (TACRelation r = 0; r < 4; ++r)
        EXPECT_EQ(Store->HiveAt(0)->ACB[r], 0);

    for (TACRelation r = 0; r < 4; ++r)
        Store->SetPassword(u"u", u"p", 0, r);
    Store->DeletePassesOf(1, Gid);
    EXPECT_EQ(Store->RemoveAllPasswords(), -5);  // nothing to remove, switches still cleared
    for (TACRelation r = 0; r < 4; ++r)
        EXPECT_EQ(Store->HiveAt(0)->ACB[r], 0);
}

TEST_F(ACLPassword, NeedsPassword)
{
    As(1, Gid);
    Store->SetComment(u"head");
    EXPECT_EQ(Store->NeedsPassword(), 1);  // no pass records
    Store->GrantRead(2, 0, 0);
    Store->SetPassword(u"u", u"p", 0x01, 2);  // head offers password rights to its subgroup
    EXPECT_EQ(Store->NeedsPassword(), 1);     // the head itself

    As(2, Gid);
    EXPECT_EQ(Store->NeedsPassword(), 0);  // no record of its own
    Store->SetComment(u"second");
    EXPECT_EQ(Store->NeedsPassword(), 0);  // the head offers swXtended to class SG
    As(3, ForeignGid);
    Store->SetComment(u"third, foreign");
    EXPECT_EQ(Store->NeedsPassword(), 1);  // the head offers nothing to foreigners
}

TEST_F(ACLPassword, TakeOver)
{
    constexpr uint32_t TheirUID = 42;
    constexpr uint32_t TheirGID = 2000555007u;
    As(TheirUID, TheirGID);
    Store->SetComment(u"theirs");
    Store->SetPassword(u"u", u"p", 0x01, 2);
    As(7, Gid);
    Store->SetPassword(u"u", u"p", 0x01, 2);  // no record of mine: -3, nothing changes

    const std::string code = TakeOverCode(TheirGID, TheirUID);
    ASSERT_EQ(code.size(), 8u);
    const std::string before = Saved(Store.Get());
    // A code that differs in letter case only is refused: an identity whose code has
    // letters in it shows it.
    uint32_t uid = 1;
    while (TakeOverCode(TheirGID, uid) == Flipped(TakeOverCode(TheirGID, uid)))
        ++uid;
    EXPECT_EQ(Store->TakeOver(TheirGID, uid, W(Flipped(TakeOverCode(TheirGID, uid))).c_str()), E_FAIL);
    EXPECT_EQ(Store->TakeOver(TheirGID, TheirUID, u"00000000"), E_FAIL);
    EXPECT_EQ(Saved(Store.Get()), before);

    ASSERT_EQ(Store->TakeOver(TheirGID, TheirUID, W(code).c_str()), S_OK);
    EXPECT_EQ(Owner.UID, 7u);
    EXPECT_EQ(Owner.GID, Gid);
    ASSERT_EQ(Store->HiveCount(), 2);
    const auto theirs = Store->HiveAt(0);
    const auto mine = Store->HiveAt(1);
    for (TACRelation r = 0; r < 4; ++r) {
        EXPECT_EQ(theirs->ACB[r], 0x3F);
        EXPECT_EQ(mine->ACB[r], 0);
    }
    EXPECT_EQ(Store->PassCount(), 0);
    EXPECT_EQ(theirs->Comment->rfind("Taken over ", 0), 0u) << *theirs->Comment;
    EXPECT_NE(theirs->Comment->find(" with Password by "), std::string::npos);
    EXPECT_NE(mine->Comment->find(" with Password by "), std::string::npos);
    EXPECT_NE(mine->Comment->rfind("Taken over ", 0), 0u);
}

TEST_F(ACLPassword, TakeOverThatFailsRestoresTheIdentity)
{
    As(7, Gid);
    Owner.ThrowOnSetGID = 1;  // making the other identity current fails half way
    EXPECT_EQ(Store->TakeOver(ForeignGid, 3, W(TakeOverCode(ForeignGid, 3)).c_str()), E_UNEXPECTED);
    EXPECT_EQ(Owner.UID, 7u);
    EXPECT_EQ(Owner.GID, Gid);
}

TEST(ACLKeysSettings, FileBesideTheLibrary)
{
    const TACLKeys defaults = DefaultACLKeys();
    EXPECT_EQ(defaults.PasswordKey.size(), 9u);
    EXPECT_EQ(defaults.TakeOverKey.size(), 7u);
    EXPECT_NE(ACLKeysFile().find("/KORA_SecCtx.ini"), std::string::npos);

    char name[] = "/tmp/zelkeysXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(name, std::ios::binary) << "[RIMA1.0.0.0]\r\n[OTHER]\r\nTakeOverKey=1;\"elsewhere\";;0\r\n"
                                          << "[SECCTX]\r\nPasswordKey=1;\"abc=def x\";;0\r\n"
                                          << "TakeOverKey=1;\"\";;0\r\nUnknown=1;\"1\";;0\r\nno equals sign\r\n";
    const TACLKeys read = ReadACLKeys(name);
    EXPECT_EQ(read.PasswordKey, "abc=def x");
    EXPECT_EQ(read.TakeOverKey, defaults.TakeOverKey);  // an empty key is refused

    // A key of another length would stop every stored digest from matching: refused like
    // an empty one, with one log-book line each.
    const std::string log = std::string(name) + ".log";
    LogOpenFile(log);
    std::ofstream(name, std::ios::binary) << "[RIMA1.0.0.0]\r\n[SECCTX]\r\nPasswordKey=1;\"12345678\";;0\r\n"
                                          << "TakeOverKey=1;\"12345678\";;0\r\n";
    const TACLKeys wrong = ReadACLKeys(name);
    LogCloseFile();
    EXPECT_EQ(wrong.PasswordKey, defaults.PasswordKey);
    EXPECT_EQ(wrong.TakeOverKey, defaults.TakeOverKey);
    std::ifstream in(log, std::ios::binary);
    const std::string lines((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(lines, "SecContext PasswordKey in " + std::string(name) + " is not usable; the built-in value stays\r\n"
                         + "SecContext TakeOverKey in " + std::string(name)
                         + " is not usable; the built-in value stays\r\n");
    ::unlink(log.c_str());
    ::unlink(name);

    const TACLKeys missing = ReadACLKeys("/nonexistent/KORA_SecCtx.ini");
    EXPECT_EQ(missing.PasswordKey, defaults.PasswordKey);
    EXPECT_EQ(missing.TakeOverKey, defaults.TakeOverKey);
}
