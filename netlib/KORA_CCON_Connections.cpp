/*
 * Keeps the server's connection list as a vector of owned slots plus a hash index from address and
 * port to the first entry of that peer. FUnindexed counts any further entries of the same peer.
 * RemoveEntry leaves an empty slot and counts it in FHoles. Every index-based operation calls
 * Compact first, so indexes refer to a list without gaps, while AddPeer compacts only once holes
 * are many. Core operations throw ELockRequired without the lock, and the safe ones wrap them in
 * Guarded for a neutral result.
 */
#include "netlib/KORA_CCON_Connections.h"

#include "platform/Guard.h"
#include "platform/WideString.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zel {

std::string ShortString(std::string_view text)
{
    // Cuts by bytes, not characters: substr keeps the first SHORT_STRING_LENGTH bytes, or the
    // whole text when it is shorter.
    return std::string(text.substr(0, SHORT_STRING_LENGTH));
}

namespace {

// The format characters (Unicode's category Cf): invisible marks that join or part letters,
// turn the direction of the text around or hide text, so that a name would not read as it
// is.
constexpr std::pair<uint32_t, uint32_t> FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Characters that move or break a line, and the invisible format characters.
bool IsControl(uint32_t code)
{
    // C0 controls, DEL, the C1 controls, and the line and paragraph separators.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
        return true;
    // A linear scan over the 21 ranges, each inclusive at both ends.
    return std::any_of(std::begin(FORMAT_CHARACTERS), std::end(FORMAT_CHARACTERS),
                       [code](const auto& range) { return code >= range.first && code <= range.second; });
}

}  // namespace

std::string LoginTextOf(const char* data, size_t size)
{
    std::string_view sent(data, size);
    // find gives npos when no NUL is present, and substr(0, npos) then keeps the whole view.
    sent = sent.substr(0, sent.find('\0'));
    std::string text;
    text.reserve(sent.size());
    for (size_t i = 0; i < sent.size();) {
        // A control or format character becomes one '?' whatever its encoded length; for example
        // U+200B, three bytes in UTF-8, leaves a single byte.
        const TUtf8Sequence sequence = Utf8SequenceAt(sent, i);
        if (!sequence.Valid)
            text.append(sequence.Length, '?');  // each byte that is no UTF-8
        else if (IsControl(sequence.Code))
            text += '?';
        else
            text.append(sent.substr(i, sequence.Length));
        i += sequence.Length;
    }
    // The cut comes after cleaning, so the 255 bytes are counted in the cleaned text.
    return ShortString(text);
}

TConnectionsList::~TConnectionsList()
{
    // Clear does nothing without the lock, so the destructor must take it first.
    Lock();
    Clear();
    Unlock();
}

TConnectionsList::TPeerKey TConnectionsList::Key(const std::string& ip, int port)
{
    return TPeerKey{ip, port};
}

void TConnectionsList::CheckLock() const
{
    if (!HoldsLock())
        throw ELockRequired();
}

void TConnectionsList::Compact()
{
    if (FHoles == 0)
        return;
    // Moves the live entries down in order and rewrites each Slot; for example [A, empty, B]
    // becomes [A, B] with B.Slot set to 1.
    size_t to = 0;
    for (size_t from = 0; from < FItems.size(); ++from) {
        if (!FItems[from])
            continue;
        FItems[from]->Slot = to;
        if (to != from)
            FItems[to] = std::move(FItems[from]);
        ++to;
    }
    FItems.resize(to);
    FHoles = 0;
}

void TConnectionsList::Unindex(TConnectionEntry* entry)
{
    const TPeerKey key = Key(entry->PeerIP, entry->PeerPort);
    const auto indexed = FIndex.find(key);
    // An entry that is absent from FIndex, or shadowed there by another entry, is a second entry
    // of its peer, so only the count of unindexed entries drops.
    if (indexed == FIndex.end() || indexed->second != entry) {
        --FUnindexed;  // a second entry of its peer
        return;
    }
    FIndex.erase(indexed);
    // With no unindexed entries, no other entry can share this key, so the walk below is skipped.
    if (FUnindexed == 0)
        return;
    // A second entry of the same peer (only AddPeer makes one) becomes the first; only
    // then is the list searched.
    for (const auto& item : FItems) {
        if (item && item.get() != entry && item->PeerIP == entry->PeerIP && item->PeerPort == entry->PeerPort) {
            FIndex.emplace(key, item.get());
            --FUnindexed;
            break;
        }
    }
}

TConnectionEntry* TConnectionsList::GetEntry(int index)
{
    CheckLock();
    // Compacting first makes index count only live entries, in list order.
    Compact();
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

bool TConnectionsList::DeleteEntry(int index)
{
    CheckLock();
    Compact();
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        return false;
    const size_t at = static_cast<size_t>(index);
    Unindex(FItems[at].get());
    FItems.erase(FItems.begin() + index);
    // Erasing shifts every later entry down one place, so their Slot fields are renumbered, which
    // is linear in the list size.
    for (size_t i = at; i < FItems.size(); ++i)
        FItems[i]->Slot = i;
    FCount.store(static_cast<int>(FItems.size()));
    return true;
}

bool TConnectionsList::RemoveEntry(TConnectionEntry* entry)
{
    CheckLock();
    // Rejects null, foreign or already removed entries by checking that the entry still sits in
    // the slot it records.
    if (!entry || entry->Slot >= FItems.size() || FItems[entry->Slot].get() != entry)
        return false;
    Unindex(entry);
    FItems[entry->Slot].reset();
    ++FHoles;
    FCount.fetch_sub(1);
    // Once the last entry is gone, the slots are dropped at once, so no holes remain.
    if (FCount.load() == 0) {
        FItems.clear();
        FHoles = 0;
    }
    return true;
}

size_t TConnectionsList::SlotCount() const
{
    CheckLock();
    return FItems.size();
}

TConnectionEntry* TConnectionsList::EntryInSlot(size_t slot) const
{
    CheckLock();
    return slot < FItems.size() ? FItems[slot].get() : nullptr;
}

int TConnectionsList::IndexOfPeer(const std::string& ip, int port)
{
    CheckLock();
    Compact();
    for (size_t i = 0; i < FItems.size(); ++i) {
        // Compact has run, so every slot is filled; the first matching entry's index is returned.
        if (FItems[i]->PeerIP == ip && FItems[i]->PeerPort == port)
            return static_cast<int>(i);
    }
    return -1;
}

TConnectionEntry* TConnectionsList::AddPeer(const std::string& ip, int port)
{
    CheckLock();
    // Gaps are closed once they outnumber the entries, so an add costs constant time on
    // average.
    if (FHoles > 64 && FHoles > FItems.size() / 2)
        Compact();
    auto entry = std::make_unique<TConnectionEntry>();
    entry->PeerIP = ShortString(ip);
    entry->PeerPort = port;
    entry->LastProof = LocalNow();
    entry->Slot = FItems.size();
    // A duplicate key leaves the earlier entry in FIndex, and the new entry is counted in
    // FUnindexed instead.
    if (!FIndex.emplace(Key(entry->PeerIP, entry->PeerPort), entry.get()).second)
        ++FUnindexed;
    FItems.push_back(std::move(entry));
    FCount.fetch_add(1);
    return FItems.back().get();
}

TConnectionEntry* TConnectionsList::FindOrAddPeer(const std::string& ip, int port)
{
    return Guarded(TQuietReport(), static_cast<TConnectionEntry*>(nullptr), [&] {
        CheckLock();
        const auto found = FIndex.find(Key(ip, port));
        // Found through FIndex, so an existing peer costs no list walk and never gets a second
        // entry here.
        return found != FIndex.end() ? found->second : AddPeer(ip, port);
    });
}

bool TConnectionsList::RemovePeer(const std::string& ip, int port)
{
    // IndexOfPeer gives -1 for an unknown peer, DeleteEntry refuses that index, and the result is
    // false.
    return Guarded(TQuietReport(), false, [&] { return DeleteAt(IndexOfPeer(ip, port)); });
}

bool TConnectionsList::DeleteAt(int index)
{
    return Guarded(TQuietReport(), false, [&] { return DeleteEntry(index); });
}

TConnectionEntry* TConnectionsList::EntryAt(int index)
{
    return Guarded(TQuietReport(), static_cast<TConnectionEntry*>(nullptr), [&] { return GetEntry(index); });
}

TConnectionEntry* TConnectionsList::FindPeer(const std::string& ip, int port)
{
    return Guarded(TQuietReport(), static_cast<TConnectionEntry*>(nullptr), [&]() -> TConnectionEntry* {
        // The same entry as GetEntry of SafeIndexOfPeer, found without walking the list.
        CheckLock();
        const auto found = FIndex.find(Key(ip, port));
        return found != FIndex.end() ? found->second : nullptr;
    });
}

int TConnectionsList::SafeIndexOfPeer(const std::string& ip, int port)
{
    return Guarded(TQuietReport(), -1, [&] { return IndexOfPeer(ip, port); });
}

void TConnectionsList::Clear()
{
    // Without the lock the list stays as it is.
    GuardedVoid(TQuietReport(), [&] {
        // Without the lock IsEmpty is false, so the loop does not run; deleting from the end
        // leaves no Slot fields to renumber.
        while (!IsEmpty())
            DeleteEntry(Count() - 1);
    });
}

bool TConnectionsList::IsEmpty()
{
    return HoldsLock() && Count() == 0;
}

TTcpPeerThread* TConnectionsList::FindPeerThread(const std::string& ip, int port)
{
    // Without a listener there is no thread list to search.
    if (!Listener)
        return nullptr;
    return Guarded(TQuietReport(), static_cast<TTcpPeerThread*>(nullptr), [&] {
        // Taken after the list lock that the caller holds, keeping the lock order the list
        // requires.
        TPeerListGuard threads(*Listener);
        return Listener->FindThread(ip, port);
    });
}

}  // namespace zel
