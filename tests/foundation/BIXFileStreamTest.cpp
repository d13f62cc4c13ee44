// Stream field functions: byte layout of every field, the length limit and short streams.
#include "foundation/BIXFileStream.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace zel;

namespace {

// Each value is truncated to a char, so 0xFE yields the single byte 0xFE.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

TEST(StreamFields, WriteLayouts)
{
    auto s = TMemoryStream::Create();
    WriteStreamString(s.Get(), "abc", false);
    // The little-endian length prefix counts the terminating zero: 3 characters plus 1 gives 4.
    EXPECT_EQ(s->Bytes(), Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0}));

    s = TMemoryStream::Create();
    WriteStreamString(s.Get(), "abc", true);
    // A fixed string has no length prefix, only its characters and the zero.
    EXPECT_EQ(s->Bytes(), Bytes({'a', 'b', 'c', 0}));

    s = TMemoryStream::Create();
    WriteStreamString(s.Get(), "", false);
    WriteStreamPChar(s.Get(), nullptr);
    WriteStreamPChar(s.Get(), "xy");
    // An empty string still writes length 1 and its zero; a null PChar writes just a zero length;
    // "xy" writes 3, 'x', 'y', 0.
    EXPECT_EQ(s->Bytes(), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 0}));

    s = TMemoryStream::Create();
    WriteStreamInt(s.Get(), -2);
    WriteStreamCardinal(s.Get(), 0x01020304u);
    WriteStreamInt64(s.Get(), 100000000);
    // Little-endian: -2 is FE FF FF FF, and 100000000 is 0x05F5E100, so 00 E1 F5 05 followed by
    // four zero high bytes.
    EXPECT_EQ(s->Bytes(), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0x00, 0xE1, 0xF5, 0x05, 0, 0, 0, 0}));
}

TEST(StreamFields, ReadsBackWhatWasWritten)
{
    auto s = TMemoryStream::Create();
    WriteStreamInt(s.Get(), -7);
    WriteStreamCardinal(s.Get(), 0xFFFFFFF0u);
    WriteStreamInt64(s.Get(), -5000000000LL);
    WriteStreamString(s.Get(), "", false);
    WriteStreamPChar(s.Get(), nullptr);
    WriteStreamString(s.Get(), "hello", false);
    // Rewound so the reads start at the first field.
    s->SetPosition(0);

    int32_t i = 0;
    uint32_t u = 0;
    int64_t l = 0;
    // Starts as "old" so each check shows the read replaced the value.
    std::string text = "old";
    EXPECT_TRUE(ReadStreamInt(s.Get(), i));
    ReadStreamCardinal(s.Get(), u);
    ReadStreamInt64(s.Get(), l);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(u, 0xFFFFFFF0u);
    EXPECT_EQ(l, -5000000000LL);
    EXPECT_TRUE(ReadStreamString(s.Get(), text, 0));
    EXPECT_EQ(text, "");
    const int64_t before = s->GetPosition();
    EXPECT_TRUE(ReadStreamString(s.Get(), text, 0));  // the absent text: only its 4 bytes
    EXPECT_EQ(text, "");
    EXPECT_EQ(s->GetPosition(), before + 4);
    EXPECT_TRUE(ReadStreamString(s.Get(), text, 0));
    EXPECT_EQ(text, "hello");

    // A fixed read of 3 takes three characters with no prefix in front of them.
    auto fixed = TMemoryStream::Create(Bytes({'a', 'b', 'c', 0}));
    EXPECT_TRUE(ReadStreamString(fixed.Get(), text, 3));
    EXPECT_EQ(text, "abc");
}

TEST(StreamFields, LengthLimit)
{
    // 65535 is the largest length read: a text of 65534 characters.
    auto s = TMemoryStream::Create();
    // 65534 characters plus the terminator give the length 65535, exactly the limit.
    WriteStreamString(s.Get(), std::string(65534, 'x'), false);
    s->SetPosition(0);
    std::string text;
    EXPECT_TRUE(ReadStreamString(s.Get(), text, 0));
    EXPECT_EQ(text.size(), 65534u);

    // 65536 is one above the limit and 0x7FFFFFFF the largest int32; "tail" provides bytes that
    // must stay unread.
    for (int32_t length : {65536, 0x7FFFFFFF}) {
        auto big = TMemoryStream::Create();
        WriteStreamInt(big.Get(), length);
        WriteStreamString(big.Get(), "tail", true);
        big->SetPosition(0);
        try {
            ReadStreamString(big.Get(), text, 0);
            ADD_FAILURE() << "no fault for length " << length;
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Stream read fault, string is longer than 65535");
        }
        EXPECT_EQ(big->GetPosition(), 4);  // nothing read after the length
    }
    auto fixed = TMemoryStream::Create();
    // A fixed length counts characters only, so 65535 is already refused, before anything is read
    // from the empty stream.
    EXPECT_THROW(ReadStreamString(fixed.Get(), text, 65535), EStreamError);
    EXPECT_THROW(ReadStreamString(fixed.Get(), text, 0x7FFFFFFF), EStreamError);
}

TEST(StreamFields, ShortStreams)
{
    std::string text = "old";
    // The length came, the characters only in part: empty text, the bytes are consumed.
    auto part = TMemoryStream::Create(Bytes({6, 0, 0, 0, 'a', 'b'}));
    EXPECT_FALSE(ReadStreamString(part.Get(), text, 0));
    EXPECT_EQ(text, "");
    EXPECT_EQ(part->GetPosition(), 6);

    // Only two of the four length bytes are there: the read fails and the old text is cleared.
    auto half = TMemoryStream::Create(Bytes({6, 0}));
    text = "old";
    EXPECT_FALSE(ReadStreamString(half.Get(), text, 0));
    EXPECT_EQ(text, "");

    auto three = TMemoryStream::Create(Bytes({1, 2, 3}));
    int32_t i = 99;
    EXPECT_FALSE(ReadStreamInt(three.Get(), i));
    // The three bytes that came fill the low end, 01 02 03 little-endian giving 0x030201, while
    // the call reports failure.
    EXPECT_EQ(i, 0x030201);
    auto empty = TMemoryStream::Create();
    int64_t l = 99;
    // On an empty stream the value is zeroed, not left at 99.
    ReadStreamInt64(empty.Get(), l);
    EXPECT_EQ(l, 0);
}

TEST(StreamFields, FileStreamAndWriteFaults)
{
    const zeltest::TTempDir dir("zelfs");
    const std::string path = dir / "f.bin";
    {
        auto f = TFileStream::Open(path, TFileStream::fmCreate);
        ASSERT_TRUE(f);
        WriteStreamString(f.Get(), "abc", false);
        EXPECT_TRUE(f->Sync());
        // 4 length bytes plus "abc" and its zero give 8.
        EXPECT_EQ(f->GetSize(), 8);
    }
    {
        auto f = TFileStream::Open(path, TFileStream::fmOpenRead);
        ASSERT_TRUE(f);
        std::string text;
        EXPECT_TRUE(ReadStreamString(f.Get(), text, 0));
        EXPECT_EQ(text, "abc");
        // A file opened for reading takes no writes: the writer reports the stream's fault.
        EXPECT_THROW(WriteStreamInt(f.Get(), 1), EStreamError);
    }
    // Creating fails when the parent folder does not exist, and the result tests false.
    EXPECT_FALSE(TFileStream::Open(dir / "missing/x", TFileStream::fmCreate));
}
