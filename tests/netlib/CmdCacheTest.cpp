// The answer cache: sorted unique codes, an hour of validity on the wrapping tick count.
#include "netlib/KORA_CCON_Cache.h"

#include <gtest/gtest.h>

using namespace zel;

TEST(CmdCache, ValidForAnHourThenExpiredAcrossTheTickWrap)
{
    TCmdCache cache;
    std::string frame;
    EXPECT_EQ(cache.Lookup(7, frame, 0), TCmdCache::TLookup::Absent);

    // 0xFFFFF000 + 3600000 wraps around to 3595904, which is smaller than the stored tick. The
    // cache must therefore measure age by unsigned subtraction, not by comparing tick values.
    const uint32_t stored = 0xFFFFF000u;  // the hour crosses the wrap of the tick count
    cache.Store(7, std::string("frame\0", 6), stored);
    EXPECT_EQ(cache.Lookup(7, frame, stored + 3599999u), TCmdCache::TLookup::Valid);
    EXPECT_EQ(frame, std::string("frame\0", 6));
    frame.clear();
    // An expired entry leaves frame untouched, and it was cleared just before, so it stays empty.
    EXPECT_EQ(cache.Lookup(7, frame, stored + 3600000u), TCmdCache::TLookup::Expired);
    EXPECT_EQ(frame, "");

    // Storing under an existing code overwrites both the frame and its tick; Count stays at 1.
    cache.Store(7, "new", stored + 3600000u);  // replaces and renews
    EXPECT_EQ(cache.Lookup(7, frame, stored + 3600001u), TCmdCache::TLookup::Valid);
    EXPECT_EQ(frame, "new");
    EXPECT_EQ(cache.Count(), 1u);
}

TEST(CmdCache, CodesAreSortedUnsignedAndClearEmptiesAll)
{
    TCmdCache cache;
    // Values with the top bit set sit among small ones, in no order, and each must be found again
    // by exact code.
    const uint32_t codes[] = {0x02110002, 0x80000000, 0x00000001, 0x02100001, 0xFFFFFFFF};
    for (uint32_t code : codes)
        cache.Store(code, std::to_string(code), 100);
    for (uint32_t code : codes) {
        std::string frame;
        ASSERT_EQ(cache.Lookup(code, frame, 100), TCmdCache::TLookup::Valid);
        EXPECT_EQ(frame, std::to_string(code));
    }
    std::string frame;
    EXPECT_EQ(cache.Lookup(0x02110003, frame, 100), TCmdCache::TLookup::Absent);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.Lookup(0x02110002, frame, 100), TCmdCache::TLookup::Absent);
}
