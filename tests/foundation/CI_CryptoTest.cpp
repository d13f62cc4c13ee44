// Keyed digests: length, output set, determinism, the empty cases and long texts.
#include "foundation/CI_Crypto.h"
#include "foundation/crc32.h"

#include <gtest/gtest.h>

#include <string>

using namespace zel;

namespace {

bool AllInSet(const std::string& s)
{
    for (char c : s)
        if (!IsDigestChar(static_cast<uint8_t>(c)))
            return false;
    return true;
}

std::string AllBytes(size_t length)
{
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s.push_back(static_cast<char>(i * 37 + 11));
    return s;
}

}  // namespace

TEST(KeyedDigest, KeepsLengthAndWritesOnlyLettersAndDigits)
{
    for (const std::string& key : {std::string("k"), std::string("PwKey1234"), std::string("\xFF\x01\x00x", 4)}) {
        for (size_t length : {1u, 2u, 9u, 255u, 256u, 600u}) {
            const std::string text = AllBytes(length);
            const std::string a = KeyedDigestA(text, key);
            EXPECT_EQ(a.size(), length);
            EXPECT_TRUE(AllInSet(a));
            EXPECT_EQ(a, KeyedDigestA(text, key));  // the same inputs, the same digest

            std::string b = text;
            EXPECT_TRUE(KeyedDigestB(b, key));
            EXPECT_EQ(b.size(), length);
            EXPECT_TRUE(AllInSet(b));
            std::string b2 = text;
            KeyedDigestB(b2, key);
            EXPECT_EQ(b, b2);
        }
    }
    // Every byte value as a text of one byte, under keys of one byte: the stepping ends.
    for (int t = 0; t < 256; ++t) {
        for (int k = 0; k < 256; k += 15) {
            const std::string text(1, static_cast<char>(t));
            const std::string key(1, static_cast<char>(k));
            EXPECT_TRUE(AllInSet(KeyedDigestA(text, key)));
            std::string b = text;
            KeyedDigestB(b, key);
            EXPECT_TRUE(AllInSet(b));
        }
    }
}

TEST(KeyedDigest, EmptyTextOrKey)
{
    EXPECT_EQ(KeyedDigestA("", "key"), "");
    EXPECT_EQ(KeyedDigestA("text", ""), "");
    std::string t = "text";
    EXPECT_FALSE(KeyedDigestB(t, ""));
    EXPECT_EQ(t, "text");
    std::string e;
    EXPECT_FALSE(KeyedDigestB(e, "key"));
    EXPECT_EQ(e, "");
}

TEST(KeyedDigest, FixedValues)
{
    // Stored digests and take-over codes depend on these exact values: a change of the
    // output set, the key addend or the step breaks every existing rights file.
    EXPECT_EQ(KeyedDigestA("secret", "PwKey1234"), "W3X8qf");
    std::string code = "0000002A";
    EXPECT_TRUE(KeyedDigestB(code, "TkOver7"));
    EXPECT_EQ(code, "HA111655");

    // A changed byte changes the digest from its position on.
    EXPECT_NE(KeyedDigestA("secret", "PwKey1234"), KeyedDigestA("sacret", "PwKey1234"));
    EXPECT_NE(KeyedDigestA("secret", "PwKey1234"), KeyedDigestA("secret", "QwKey1234"));
}

TEST(KeyedDigest, FixedValuesOfTextsLongerThan255Bytes)
{
    // Positions above 255 take part through the subtraction of 255 and the low 8 bits
    // (digest A) or through their low 8 bits (digest B). Stored digests of long passwords
    // depend on that; the CRC-32 of each digest stands for its exact bytes.
    auto crc = [](const std::string& s) {
        uint32_t c = 0xFFFFFFFF;
        Crc32Update(s.data(), c, s.size());
        return ~c;
    };
    const std::string text = AllBytes(700);
    EXPECT_EQ(crc(KeyedDigestA(text, "PwKey1234")), 0x4FDD0C32u);
    EXPECT_EQ(crc(KeyedDigestA(std::string(600, '\xF0'), "k")), 0x1F4BDA27u);
    std::string b = text;
    KeyedDigestB(b, "TkOver7");
    EXPECT_EQ(crc(b), 0x47A6F4F7u);
    std::string b2(600, '\x01');
    KeyedDigestB(b2, "\x80");
    EXPECT_EQ(crc(b2), 0xF2040851u);
}
