// The discovery record's layout and checks, and the scope and broadcast arithmetic.
#include "netlib/uARP.h"
#include "netlib/uARPc.h"
#include "tests/netlib/ArpTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zel;
using arptest::TBytes;
using arptest::Wire;

namespace {

TBytes BytesOf(const TArpRecord& r)
{
    // Copies the record's raw bytes, sizeof r of them, which the validity checks expect to be 76.
    return TBytes(r.Bytes(), r.Bytes() + sizeof r);
}

}  // namespace

TEST(ArpRecord, BuildGivesTheWireLayout)
{
    TArpRecord r;
    // Filling with 0xAA makes any byte that BuildArpRecord leaves unset show up in the hex
    // comparison.
    std::memset(&r, 0xAA, sizeof r);  // everything not set must come out zero
    BuildArpRecord(r, "192.168.1.10", 32097);
    r.Code = arpWhoIsServer;
    EXPECT_EQ(arptest::Hex(BytesOf(r)), arptest::Hex(Wire(OwnProcessId(), 0x00020001, "192.168.1.10", 32097)));
    EXPECT_TRUE(IsValidArpRecord(&r, 76));
    // The record is built with this process's id, so it counts as its own.
    EXPECT_TRUE(IsOwnArpRecord(r));
    EXPECT_EQ(ArpRecordToText(r), "192.168.1.10:32097");
}

TEST(ArpRecord, LongNameKeepsSixteenCharactersWithoutNul)
{
    TArpRecord r;
    // A 20-character name keeps only its first 16 characters with no NUL, and the Port field after
    // it is untouched.
    BuildArpRecord(r, "ABCDEFGHIJKLMNOPQRST", 5);
    EXPECT_EQ(std::string(r.Name, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(r.Port, 5u);  // the name stops at its field
    EXPECT_EQ(ArpRecordName(r), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(ArpRecordToText(r), "ABCDEFGHIJKLMNOP:5");
}

TEST(ArpRecord, ValidityAndText)
{
    TArpRecord r;
    BuildArpRecord(r, "10.0.0.1", 1);
    EXPECT_FALSE(IsValidArpRecord(nullptr));
    EXPECT_TRUE(IsValidArpRecord(&r));
    // The length must be exactly 76 bytes: 75 and 77 both fail.
    EXPECT_FALSE(IsValidArpRecord(&r, 75));
    EXPECT_FALSE(IsValidArpRecord(&r, 77));
    // Flipping every bit of the process id makes the record foreign while it stays valid.
    r.ProcessId ^= 0xFFFFFFFFu;
    EXPECT_FALSE(IsOwnArpRecord(r));
    r.Signature[3] = 'X';
    EXPECT_FALSE(IsValidArpRecord(&r, 76));
    EXPECT_EQ(ArpRecordToText(r), "0.0.0.0:0");
}

TEST(ArpRecord, QueryNameRunsOverTheFollowingFields)
{
    TArpRecord r;
    BuildArpRecord(r, "192.168.77.2", 32097);
    SetArpQueryName(r, "ZELMASTER");
    // The rest of the name field is cleared, the port stays.
    EXPECT_EQ(arptest::Hex(BytesOf(r)), arptest::Hex(Wire(OwnProcessId(), 0, "ZELMASTER", 32097)));
    EXPECT_EQ(ArpRecordName(r, ARP_QUERY_NAME_SIZE), "ZELMASTER");

    // The query name starts at byte 20 and may run to the record's end. A 60-character name is cut
    // to 56 bytes (20 + 56 = 76), so its last character lands at byte 75. The plain name reader
    // still stops at 16.
    const std::string longName(60, 'n');
    SetArpQueryName(r, longName);
    EXPECT_EQ(ArpRecordName(r, ARP_QUERY_NAME_SIZE), std::string(56, 'n'));
    EXPECT_EQ(ArpRecordName(r), std::string(16, 'n'));
    EXPECT_EQ(r.Bytes()[75], 'n');

    // A shorter name after the 60-character one reads back as exactly 30 characters, so the old
    // tail was cleared.
    SetArpQueryName(r, std::string(30, 'x'));
    EXPECT_EQ(ArpRecordName(r, ARP_QUERY_NAME_SIZE), std::string(30, 'x'));
}

TEST(ArpScope, MaskIsFourOctetsInMemoryOrder)
{
    // ArpOctets packs the octets in memory order, so the default mask equals the bytes FF FF FF 00
    // whatever the host's integer byte order.
    EXPECT_EQ(ArpOctets(255, 255, 255, 0), static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK));  // the bytes FF FF FF 00
    EXPECT_EQ(ArpAddress("192.168.77.1"), ArpOctets(192, 168, 77, 1));
    // Text that is not an address gives 0.
    EXPECT_EQ(ArpAddress("no address"), 0u);
    EXPECT_EQ(ArpAddressText(ArpOctets(10, 1, 2, 3)), "10.1.2.3");
}

TEST(ArpScope, MaskedEqual)
{
    // Mask 0 never matches, not even for identical addresses; the full mask matches only identical
    // ones.
    struct Case {
        const char* a;
        const char* b;
        uint32_t mask;
        bool equal;
    } cases[] = {
        {"192.168.1.5", "192.168.1.200", static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK), true},
        {"192.168.1.5", "192.168.2.5", static_cast<uint32_t>(KORA_DEFAULT_ARP_MASK), false},
        {"192.168.1.5", "192.168.1.5", 0, false},  // mask 0 is never in scope
        {"192.168.1.5", "192.168.1.6", 0xFFFFFFFF, false},
        {"192.168.1.5", "192.168.1.5", 0xFFFFFFFF, true},
        {"10.1.2.3", "10.9.9.9", ArpOctets(255, 0, 0, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskedEqual(ArpAddress(c.a), ArpAddress(c.b), c.mask), c.equal) << c.a << " " << c.b << " " << c.mask;
}

TEST(ArpScope, PrivateClassMask)
{
    struct Case {
        const char* address;
        bool found;
        const char* mask;
    } cases[] = {
        {"10.1.2.3", true, "255.0.0.0"},
        {"172.16.0.1", true, "255.255.0.0"},
        {"172.31.255.1", true, "255.255.0.0"},
        {"172.15.0.1", false, ""},
        {"172.32.0.1", false, ""},
        {"192.168.7.9", true, "255.255.255.0"},
        {"192.169.0.1", false, ""},
        {"81.2.3.4", false, ""},
    };
    for (const Case& c : cases) {
        uint32_t mask = 0;
        EXPECT_EQ(GetPrivateClassMask(ArpAddress(c.address), mask), c.found) << c.address;
        if (c.found) {
            EXPECT_EQ(ArpAddressText(mask), c.mask) << c.address;
        }
    }
}

TEST(ArpScope, DirectedBroadcastAddress)
{
    struct Case {
        const char* own;
        const char* mask;
        const char* broadcast;
    } cases[] = {
        {"192.168.5.20", "255.255.0.0", "192.168.5.255"},  // the class mask wins
        {"81.2.3.4", "255.255.255.0", "81.2.3.255"},       {"81.2.3.4", "255.255.0.0", "81.2.255.255"},
        {"81.2.3.4", "0.0.0.0", "255.255.255.255"},        {"10.1.2.3", "255.255.255.0", "10.255.255.255"},
        {"172.20.3.4", "255.255.255.0", "172.20.255.255"}, {"172.32.3.4", "255.255.255.0", "172.32.3.255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArpAddressText(ArpBroadcastAddress(ArpAddress(c.own), ArpAddress(c.mask))), c.broadcast)
            << c.own << " " << c.mask;
    }
}
