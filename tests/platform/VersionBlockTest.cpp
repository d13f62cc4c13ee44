// The version block that the build writes into every deliverable.
#include "platform/VersionBlock.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zel;

TEST(VersionBlock, EveryDeliverableCarriesItsKeys)
{
    struct Case {
        const char* file;
        const char* internal;
        const char* description;
    };
    for (const Case& c : {Case{"ZEL", "ZEL", "ZEL Server"}, Case{"ZEL_Client", "ZEL_Client", "ZEL Client"},
                          Case{"libKORA.so", "KORA", "KORA Object Library"}}) {
        TVersionBlock block;
        // Each deliverable is read from ZEL_BIN_DIR and must carry a version block.
        ASSERT_TRUE(ReadVersionBlock(std::string(ZEL_BIN_DIR) + "/" + c.file, block)) << c.file;
        std::string value;
        ASSERT_TRUE(QueryVersionValue(block, "\\VarFileInfo\\Translation", value));
        ASSERT_EQ(value.size(), 4u);
        char translation[9];
        // The translation value is two 16-bit words stored low byte first. Swapping the bytes of
        // each word turns the stored bytes 09 04 E4 04 into the text "040904E4".
        std::snprintf(translation, sizeof translation, "%02X%02X%02X%02X", static_cast<uint8_t>(value[1]),
                      static_cast<uint8_t>(value[0]), static_cast<uint8_t>(value[3]), static_cast<uint8_t>(value[2]));
        EXPECT_STREQ(translation, "040904E4");
        // That text names the string table, so base becomes "\\StringFileInfo\\040904E4\\".
        const std::string base = std::string("\\StringFileInfo\\") + translation + "\\";
        ASSERT_TRUE(QueryVersionValue(block, base + "FileVersion", value));
        EXPECT_EQ(value, "1.0.0.2");
        ASSERT_TRUE(QueryVersionValue(block, base + "InternalName", value));
        EXPECT_EQ(value, c.internal);
        ASSERT_TRUE(QueryVersionValue(block, base + "FileDescription", value));
        EXPECT_EQ(value, c.description);
        ASSERT_TRUE(QueryVersionValue(block, base + "LegalCopyright", value));
        EXPECT_NE(value.find("Copyright"), std::string::npos);
        // Both an unknown key and a table under another translation give false.
        EXPECT_FALSE(QueryVersionValue(block, base + "NoSuchKey", value));
        EXPECT_FALSE(QueryVersionValue(block, "\\StringFileInfo\\04070000\\FileVersion", value));
    }
}

TEST(VersionBlock, FilesWithoutABlockGiveNothing)
{
    const zeltest::TTempDir dir("zel-version");
    const std::string junk = dir / "junk.bin";
    // The literal is split after "\x7f" because a hex escape would also swallow the hex digits "E"
    // and "F" that follow.
    zeltest::WriteFile(junk,
                       "\x7f"
                       "ELF"
                           + std::string(200, '\xff'));
    TVersionBlock block;
    EXPECT_FALSE(ReadVersionBlock(junk, block));
    EXPECT_FALSE(ReadVersionBlock(dir / "missing.bin", block));
    // A file of junk after an ELF header, a missing file and a real ELF file without the section
    // all give false.
    EXPECT_FALSE(ReadVersionBlock("/bin/true", block));  // an ELF file without our section
}
