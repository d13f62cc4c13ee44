// The command channel's wire format: command texts, blocks and the block reader, on a
// connected socket pair.
#include "netlib/KORA_CCON_Wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace zel;

namespace {

// One end as a connection, the other as raw bytes.
struct TWirePair {
    // Connection owns sv[0], and its read time-out of 200 keeps the silent case below short. The
    // test reads and writes raw bytes on Other.
    TTcpConnection Connection;
    int Other = -1;

    TWirePair()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Connection.Attach(TFd(sv[0]));
        Connection.SetReadTimeout(200);
        Other = sv[1];
    }
    ~TWirePair()
    {
        // Tests that close Other themselves set it to -1, so it is not closed twice.
        if (Other >= 0)
            ::close(Other);
    }
    std::string Take()
    {
        char buffer[1024];
        // MSG_DONTWAIT makes Take return an empty string at once when nothing was written, which
        // is how the tests check that data stayed buffered.
        const ssize_t n = ::recv(Other, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    void Give(const std::string& bytes)
    {
        ASSERT_EQ(::send(Other, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
};

}  // namespace

TEST(Wire, CommandTextsAreLowestByteFirstInUpperCase)
{
    // Each text is the code's four bytes, lowest first, as two upper-case hex digits each. For
    // example, 0xABCDEF12 gives the bytes 12, EF, CD, AB, hence "12EFCDAB".
    const std::pair<uint32_t, const char*> rows[] = {
        {cmdPing, "00000000"},
        {cmdAccepted, "01000000"},
        {cmdProbe, "03000000"},
        {cmdGetProtocolVersion, "01001002"},
        {cmdGetLifepingCycle, "02001102"},
        {cmdProbeCached, "03001102"},
        {cmdLoginUser, "01000004"},
        {cmdLoginAppVersion, "02000004"},
        {cmdLoginAppID, "03000004"},
        {cmdLifeping, "20000004"},
        {cmdDebugDump, "22000004"},
        {cmdRefused, "01000008"},
        {cmdDropped, "02000008"},
        {0xABCDEF12u, "12EFCDAB"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(CmdToHex(code), text) << std::hex << code;
    EXPECT_EQ(CmdLine(cmdDropped), "02000008\r\n");
}

TEST(Wire, BlockSizesAndTheRefusedBlock)
{
    TWirePair pair;
    // A block is one length byte followed by its data. An empty block is a single zero byte, and
    // 255 bytes give 0xFF followed by the data.
    EXPECT_TRUE(WriteBlock(pair.Connection, nullptr, 0, true));
    EXPECT_EQ(pair.Take(), std::string(1, '\0'));

    const std::string full(255, 'x');
    EXPECT_TRUE(WriteBlock(pair.Connection, full.data(), full.size(), true));
    EXPECT_EQ(pair.Take(), std::string(1, '\xFF') + full);

    const std::string tooLong(256, 'y');
    try {
        WriteBlock(pair.Connection, tooLong.data(), tooLong.size(), true);
        FAIL() << "a block of 256 bytes was accepted";
    } catch (const EBlockTooLarge& e) {
        EXPECT_STREQ(e.what(), "Not more than 255 bytes at once possible!");
    }
    // Flushing after the exception shows that not even the length byte of the refused block was
    // buffered.
    pair.Connection.FlushWriteBuffer();
    EXPECT_EQ(pair.Take(), "");  // nothing of it was written
}

TEST(Wire, WriteBufferHoldsUntilFlushOrPastItsThreshold)
{
    TWirePair pair;
    pair.Connection.OpenWriteBuffer(WRITE_BUFFER_THRESHOLD);
    EXPECT_TRUE(WriteText(pair.Connection, "01001002", false));
    EXPECT_EQ(pair.Take(), "");
    // The final true flushes, so an empty text sends what was held.
    EXPECT_TRUE(WriteText(pair.Connection, "", true));
    EXPECT_EQ(pair.Take(), "01001002");

    EXPECT_TRUE(WriteText(pair.Connection, std::string(255, 'a'), false));
    EXPECT_EQ(pair.Take(), "");  // 255 bytes stay
    // The 255 bytes held plus one more make 256, which is past the threshold, so all of them are
    // sent.
    EXPECT_TRUE(WriteText(pair.Connection, "b", false));
    EXPECT_EQ(pair.Take().size(), 256u);  // more than 255 go out
}

TEST(Wire, ReadBlockFitsSkipsOrGivesNothing)
{
    TWirePair pair;
    char buffer[8] = {};
    // The literal is split after the escape because \x03abc would read abc as further hex digits.
    // The same holds for the digits after \x0A below.
    pair.Give(
        std::string("\x03"
                    "abc",
                    4));
    EXPECT_EQ(ReadBlock(pair.Connection, buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // Announced longer than the room: skipped as far as it has arrived, read as empty.
    pair.Give(
        std::string("\x0A"
                    "0123456789"
                    "\x01"
                    "z",
                    13));
    // Length 10 exceeds the room of 4, so the block is dropped and 0 returned. The following \x01
    // z is then read next as one byte.
    EXPECT_EQ(ReadBlock(pair.Connection, buffer, 4), 0u);
    EXPECT_EQ(ReadBlock(pair.Connection, buffer, 4), 1u);
    EXPECT_EQ(buffer[0], 'z');

    // The length byte does not come: a time-out gives 0; so does a closed connection.
    EXPECT_EQ(ReadBlock(pair.Connection, buffer, sizeof buffer), 0u);
    ::close(pair.Other);
    pair.Other = -1;
    EXPECT_EQ(ReadBlock(pair.Connection, buffer, sizeof buffer), 0u);
}

TEST(Wire, WritersSwallowAClosedConnection)
{
    TWirePair pair;
    ::close(pair.Other);
    pair.Other = -1;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i)  // the first send may still be taken by the kernel
        ok = WriteText(pair.Connection, "00000000\r\n", true);
    // WriteText reports the closed peer by returning false rather than by an exception, and
    // WriteBlock does the same.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(WriteBlock(pair.Connection, "a", 1, true));
}
