// Rights vocabulary: GID fields, relation classes and the ACB texts.
#include "secctx/ACLVocabulary.h"

#include <gtest/gtest.h>

using namespace zel;

TEST(ACLVocabulary, GidFields)
{
    struct Case {
        uint32_t gid;
        int32_t group;
        int32_t subgroup;
    };
    const Case cases[] = {
        {2000123999u, 123, 999},
        {1123457890u, 12345, 890},  // layout 1: digit 7 belongs to no field
        {2012345u, 12345, 0},       // seven digits: no subgroup digits left
        {0u, UNDEFINED_GROUP, 0},
        {4294967295u, UNDEFINED_GROUP, 0},  // the whole text does not fit 32 signed bits
        {3000000005u, UNDEFINED_GROUP, 0},
        {999u, UNDEFINED_GROUP, 999},
        {2u, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupOfGID(c.gid), c.group) << c.gid;
        EXPECT_EQ(SubgroupOfGID(c.gid), c.subgroup) << c.gid;
    }
}

TEST(ACLVocabulary, RelationClasses)
{
    const int32_t me = 7;
    const uint32_t myGid = 2000123001u;
    EXPECT_EQ(RelationOf(99, 2000123002u, me, myGid), 1);  // same group, other subgroup
    EXPECT_EQ(RelationOf(me, 2000124001u, me, myGid), 3);  // other group, even with my UID
    EXPECT_EQ(RelationOf(99, 2000123001u, me, myGid), 2);
    EXPECT_EQ(RelationOf(me, 2000123001u, me, myGid), 0);
    EXPECT_EQ(RelationOf(me, 1001231001u, me, myGid), 0);  // layout 1 GID of the same group
    // GIDs without a defined group never share one with a system group.
    EXPECT_EQ(RelationOf(0, 0, 0, 2000000999u), 3);
    EXPECT_EQ(RelationOf(0, 0, 0, 0), 0);
}

TEST(ACLVocabulary, AcbTexts)
{
    EXPECT_EQ(AcbToText(0x03), "swRead,swWrite");
    EXPECT_EQ(AcbToShortText(0x43), "Rea,Wri,Xte");
    EXPECT_EQ(AcbToShortText(0x3F), "Rea,Wri,App,Del,Aut,Red");
    EXPECT_EQ(AcbToText(0), "");
    EXPECT_EQ(AcbToShortText(0), "");
    EXPECT_EQ(AcbToText(0x80), "");  // bit 7 is no switch

    EXPECT_EQ(TextToAcb("swWrite; swRead"), 0x03);
    EXPECT_EQ(TextToAcb("read"), 0);
    EXPECT_EQ(TextToAcb("SWREAD"), 0);
    EXPECT_EQ(TextToAcb("swReadonly"), 0x01);
    for (int acb = 0; acb < 128; ++acb)
        EXPECT_EQ(TextToAcb(AcbToText(static_cast<TACBSwitches>(acb))), acb);

    EXPECT_EQ(TextOrNil(std::nullopt), "-nil-");
    EXPECT_EQ(TextOrNil(std::string()), "");
    EXPECT_EQ(SwitchName(6), "swXtended");
}
