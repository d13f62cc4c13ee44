// The connection list: the lock test of every operation, peers keyed by exact address and
// port, entries in the order they were added.
#include "netlib/KORA_CCON_Connections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace zel;

TEST(ConnectionsList, OperationsWithoutTheLockRaiseOrGiveNeutralResults)
{
    TConnectionsList list;
    // One entry is added under the lock so that the other thread sees a non-empty list.
    list.Lock();
    list.AddPeer("10.0.0.5", 1000);
    list.Unlock();

    std::thread other([&] {
        EXPECT_FALSE(list.HoldsLock());
        try {
            list.AddPeer("10.0.0.6", 1);
            ADD_FAILURE() << "AddPeer without the lock";
        } catch (const ELockRequired& e) {
            EXPECT_STREQ(e.what(), "Aquire a lock first!");
        }
        // Operations that return references or indices throw ELockRequired, while the
        // pointer-returning and bool-returning variants below return null, false or -1 instead.
        EXPECT_THROW(list.GetEntry(0), ELockRequired);
        EXPECT_THROW(list.DeleteEntry(0), ELockRequired);
        EXPECT_THROW(list.IndexOfPeer("10.0.0.5", 1000), ELockRequired);
        EXPECT_EQ(list.EntryAt(0), nullptr);
        EXPECT_FALSE(list.DeleteAt(0));
        EXPECT_EQ(list.FindPeer("10.0.0.5", 1000), nullptr);
        EXPECT_EQ(list.FindOrAddPeer("10.0.0.7", 1), nullptr);
        EXPECT_EQ(list.SafeIndexOfPeer("10.0.0.5", 1000), -1);
        EXPECT_FALSE(list.RemovePeer("10.0.0.5", 1000));
        EXPECT_FALSE(list.IsEmpty());
        // Clear without the lock leaves the entry in place, as the count of 1 shows.
        list.Clear();
        EXPECT_EQ(list.Count(), 1);  // the count may be read without the lock
    });
    other.join();

    // std::lock_guard needs lowercase lock and unlock members, so the list must offer those beside
    // Lock and Unlock.
    std::lock_guard lock(list);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_NE(list.GetEntry(0), nullptr);
}

TEST(ConnectionsList, PeersByExactAddressAndPort)
{
    TConnectionsList list;
    std::lock_guard lock(list);
    const TDateTime before = LocalNow();
    TConnectionEntry* first = list.FindOrAddPeer("10.0.0.5", 1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.FindOrAddPeer("10.0.0.5", 1000), first);
    TConnectionEntry* otherPort = list.FindOrAddPeer("10.0.0.5", 1001);
    TConnectionEntry* otherText = list.FindOrAddPeer("10.0.0.05", 1000);
    EXPECT_NE(otherPort, first);
    EXPECT_NE(otherText, first);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetEntry(2), otherText);  // order of adding

    EXPECT_EQ(first->PeerIP, "10.0.0.5");
    EXPECT_EQ(first->UserName, "");
    EXPECT_EQ(first->AppID, "");
    EXPECT_EQ(first->AppVersion, "");
    EXPECT_EQ(first->Missed, 0);
    EXPECT_EQ(first->Flags, 0u);
    EXPECT_GE(first->LastProof, before);
    // LastProof is a day-based time value, so multiplying the difference by MS_PER_DAY gives
    // milliseconds. The entry's stamp must be within one second of now.
    EXPECT_LT(std::fabs(first->LastProof - LocalNow()) * MS_PER_DAY, 1000.0);

    EXPECT_EQ(list.GetEntry(-1), nullptr);
    EXPECT_EQ(list.GetEntry(3), nullptr);
    EXPECT_FALSE(list.DeleteEntry(-1));
    EXPECT_FALSE(list.DeleteEntry(3));
    EXPECT_TRUE(list.RemovePeer("10.0.0.5", 1001));
    EXPECT_EQ(list.IndexOfPeer("10.0.0.05", 1000), 1);  // later entries moved down
    EXPECT_EQ(list.FindPeer("10.0.0.5", 1001), nullptr);

    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    // Clearing an already empty list is allowed and keeps it empty.
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(ConnectionsList, LongAddressTextIsCut)
{
    TConnectionsList list;
    std::lock_guard lock(list);
    // A 300-character address is cut to 255 characters, the same limit that ShortString applies.
    EXPECT_EQ(list.AddPeer(std::string(300, '1'), 1)->PeerIP.size(), 255u);
    EXPECT_EQ(ShortString(std::string(256, 'u')).size(), 255u);
}

TEST(ConnectionsList, FindPeerThreadWithoutAListenerGivesNone)
{
    TConnectionsList list;
    std::lock_guard lock(list);
    EXPECT_EQ(list.FindPeerThread("127.0.0.1", 1), nullptr);
}

TEST(ConnectionsList, ADuplicateMadeByAddPeerIsFoundAfterTheFirstGoes)
{
    TConnectionsList list;
    std::lock_guard lock(list);
    // AddPeer does not check for duplicates. Lookups return the first matching entry in list
    // order, so the second entry becomes visible only once the first is deleted.
    TConnectionEntry* first = list.AddPeer("10.0.0.5", 7);
    TConnectionEntry* second = list.AddPeer("10.0.0.5", 7);
    EXPECT_EQ(list.FindPeer("10.0.0.5", 7), first);
    EXPECT_EQ(list.FindOrAddPeer("10.0.0.5", 7), first);
    EXPECT_TRUE(list.DeleteAt(0));
    EXPECT_EQ(list.FindPeer("10.0.0.5", 7), second);
    EXPECT_EQ(list.IndexOfPeer("10.0.0.5", 7), 0);
    EXPECT_TRUE(list.DeleteAt(0));
    EXPECT_EQ(list.FindPeer("10.0.0.5", 7), nullptr);
}
