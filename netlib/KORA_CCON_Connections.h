// The server's connection list: one entry per peer of its TCP listener, keyed by address
// and port, with the login texts and heartbeat state. Every list operation requires the
// list's lock; the lock comes before the listener's peer-thread list lock, never after.
#pragma once

#include "platform/LocalTime.h"
#include "platform/Sync.h"
#include "platform/TcpServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zel {

constexpr double MS_PER_DAY = 86400000.0;  // milliseconds in one TDateTime day

// Texts of an entry hold at most 255 characters.
constexpr size_t SHORT_STRING_LENGTH = 255;
std::string ShortString(std::string_view text);

constexpr uint32_t ENTRY_SEEN = 1;  // bit 0 of Flags: seen alive in the current sync

// LoginSteps of an entry: which login texts have arrived.
constexpr uint32_t LOGIN_USER = 1;
constexpr uint32_t LOGIN_APP_VERSION = 2;
constexpr uint32_t LOGIN_APP_ID = 4;
constexpr uint32_t LOGIN_COMPLETE = LOGIN_USER | LOGIN_APP_VERSION | LOGIN_APP_ID;

// A login text as the server keeps and shows it: the text ends at its first NUL, and
// control characters (line breaks among them), invisible format characters (direction
// marks, joiners, the byte order mark) and byte sequences that are no UTF-8 become "?", so
// that a text can neither split a line of the client list or the log nor pass for the
// system's own.
std::string LoginTextOf(const char* data, size_t size);

struct TConnectionEntry {
    std::string PeerIP;
    int32_t PeerPort = 0;
    std::string UserName;
    std::string AppID;
    std::string AppVersion;
    int32_t Missed = 0;
    TDateTime LastProof = 0;
    uint32_t Flags = 0;
    // The peer's host name, looked up once when the peer connected; empty when it has none
    // or while it is not known yet.
    std::string HostName;
    // The peer connection this entry belongs to (its serial), so that a late disconnect of
    // an earlier peer with the same address and port leaves the new peer's entry alone.
    uint64_t PeerSerial = 0;
    // The login texts received so far (LOGIN_* bits).
    uint32_t LoginSteps = 0;
    // The entry's line of the client-list text, formatted when its names change, and the
    // number that tells this line apart from every other line the list has had.
    std::u16string ListLine;
    uint64_t ListLineSerial = 0;
    // Internal: the entry's place in the list's slots.
    size_t Slot = 0;
};

// Raised by a core operation called without the list lock.
class ELockRequired : public std::logic_error {
public:
    ELockRequired() : std::logic_error("Aquire a lock first!") {}
};

class TConnectionsList {
public:
    TConnectionsList() = default;
    TConnectionsList(const TConnectionsList&) = delete;
    TConnectionsList& operator=(const TConnectionsList&) = delete;
    virtual ~TConnectionsList();

    // Peers that beat together queue here for an instant each: a short spin spares most of
    // them going to sleep and being woken again.
    void Lock()
    {
        for (int spin = 0; spin < LOCK_SPINS; ++spin) {
            if (FLock.TryEnter())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        FLock.Enter();
    }
    void Unlock()
    {
        FLock.Leave();
    }
    bool HoldsLock() const
    {
        return FLock.HoldsLock();
    }
    // BasicLockable, for std::lock_guard.
    void lock()
    {
        Lock();
    }
    void unlock()
    {
        Unlock();
    }

    // Core operations: raise ELockRequired without the lock.
    TConnectionEntry* GetEntry(int index);
    bool DeleteEntry(int index);
    int IndexOfPeer(const std::string& ip, int port);
    virtual TConnectionEntry* AddPeer(const std::string& ip, int port);

    // Safe operations: a neutral result on any error, the missing lock included.
    virtual TConnectionEntry* FindOrAddPeer(const std::string& ip, int port);
    virtual bool RemovePeer(const std::string& ip, int port);
    virtual bool DeleteAt(int index);
    virtual TConnectionEntry* EntryAt(int index);
    TConnectionEntry* FindPeer(const std::string& ip, int port);
    int SafeIndexOfPeer(const std::string& ip, int port);
    void Clear();
    bool IsEmpty();

    // The number of entries; may be read without the lock.
    int Count() const
    {
        return FCount.load();
    }

    // The live peer thread of that address and port among the listener's threads, or none.
    // The caller holds the list lock, so the thread-list lock always comes second.
    TTcpPeerThread* FindPeerThread(const std::string& ip, int port);

    // The listener whose threads FindPeerThread searches; not owned.
    TTcpServer* Listener = nullptr;

    // For the server's own bookkeeping, which must cost the same however many peers there
    // are; each requires the lock. RemoveEntry takes an entry out in constant time and
    // leaves its slot empty; the slots, empty ones included, keep the order of the entries,
    // so a walk over them (SlotCount, EntryInSlot) sees the entries in order and may remove
    // entries as it goes. Index operations close the gaps first.
    bool RemoveEntry(TConnectionEntry* entry);
    size_t SlotCount() const;
    TConnectionEntry* EntryInSlot(size_t slot) const;

private:
    static constexpr int LOCK_SPINS = 200;
    void CheckLock() const;
    // An address and port; an IPv4 address text is short enough to need no heap block, so a
    // lookup allocates nothing (a sync looks up every peer).
    struct TPeerKey {
        std::string IP;
        int Port;
        bool operator==(const TPeerKey&) const = default;
    };
    struct TPeerKeyHash {
        size_t operator()(const TPeerKey& key) const noexcept
        {
            return std::hash<std::string>{}(key.IP) * 31u + static_cast<size_t>(key.Port);
        }
    };
    static TPeerKey Key(const std::string& ip, int port);
    // Closes the gaps that RemoveEntry left.
    void Compact();
    void Unindex(TConnectionEntry* entry);

    mutable TCriticalSection FLock;
    std::vector<std::unique_ptr<TConnectionEntry>> FItems;  // empty slots hold nothing
    size_t FHoles = 0;
    // The first entry of every address and port, so that a sync over all peers stays linear.
    std::unordered_map<TPeerKey, TConnectionEntry*, TPeerKeyHash> FIndex;
    // Entries that FIndex does not name (a second entry of the same peer).
    size_t FUnindexed = 0;
    std::atomic<int> FCount{0};
};

}  // namespace zel
