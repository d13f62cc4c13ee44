// The CRC-32 update step and the table's self-test.
#include "foundation/crc32.h"

#include "tests/common/ModalAnswers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zel;

namespace {

uint32_t Checksum(const std::string& text)
{
    // Crc32Update works on the running value; the usual CRC-32 starts from all ones and inverts
    // the result.
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(text.data(), crc, text.size());
    return ~crc;
}

}  // namespace

TEST(Crc32, StandardChecksums)
{
    EXPECT_EQ(Checksum("123456789"), 0xCBF43926u);
    // The empty text leaves all ones, which invert to 0.
    EXPECT_EQ(Checksum(""), 0u);
    EXPECT_EQ(Checksum("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(CRC32_TABLE[1], 0x77073096u);
}

TEST(Crc32, UpdateContinuesAcrossPiecesAndIgnoresAnEmptyPiece)
{
    const char* text = "123456789";
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(text, crc, 4);
    const uint32_t middle = crc;
    // A piece of zero length leaves the running value as it was.
    Crc32Update(text + 4, crc, 0);
    EXPECT_EQ(crc, middle);
    // Feeding the remaining five bytes gives the same checksum as the whole text at once.
    Crc32Update(text + 4, crc, 5);
    EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(Crc32, SelfTestPassesOnItsTableAndNamesADamagedOne)
{
    std::string message;
    EXPECT_TRUE(Crc32CheckTable(CRC32_TABLE, message));
    EXPECT_EQ(message, "");

    std::array<uint32_t, 256> damaged = CRC32_TABLE;
    // One flipped bit must make the table's own checksum differ from the expected one.
    damaged[200] ^= 0x100;
    ASSERT_FALSE(Crc32CheckTable(damaged, message));
    // The message has exactly the length of this form, so the table's computed checksum takes
    // eight characters.
    ASSERT_EQ(message.size(), std::strlen("CRC32 Table CRC32 is 12345678, expecting $6FCF9E13"));
    EXPECT_EQ(message.rfind("CRC32 Table CRC32 is ", 0), 0u);
    EXPECT_EQ(message.substr(29), ", expecting $6FCF9E13");
    // Positions 21 to 28 hold only upper-case hex digits, and the expected part starts at 29.
    EXPECT_EQ(message.find_first_not_of("0123456789ABCDEF", 21), 29u) << message;
}

// A damaged table is named in a box on the GUI thread (here answered by the hook) and on
// standard error elsewhere; the start goes on either way.
TEST(GuiCrc32, SelfTestShowsADamagedTable)
{
    zeltest::TModalAnswers user;  // no real box may open
    zeltest::TBoxRecorder boxes;
    std::array<uint32_t, 256> damaged = CRC32_TABLE;
    damaged[7] ^= 0x8000;
    std::string message;
    ASSERT_FALSE(Crc32CheckTable(damaged, message));

    // The built-in table passes, so no box is shown.
    Crc32SelfTest();
    EXPECT_TRUE(boxes.Boxes.empty());
    // On the GUI thread the failure shows one Information box with no title and the check's exact
    // message.
    Crc32SelfTest(damaged);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Information);
    EXPECT_EQ(boxes.Boxes[0].Title, "");
    EXPECT_EQ(boxes.Boxes[0].Text.toStdString(), message);

    ::testing::internal::CaptureStderr();
    // Off the GUI thread the same message goes to standard error with a newline, and no box is
    // added.
    zeltest::RunOffTheGuiThread([&] { Crc32SelfTest(damaged); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + "\n");
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}
