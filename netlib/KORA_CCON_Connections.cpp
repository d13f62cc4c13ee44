#include "netlib/KORA_CCON_Connections.h"

#include <ctime>
#include <sys/time.h>

namespace zel {

TDateTime LocalNow()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    const time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    // Seconds east of UTC, so the value is the local wall-clock time.
    const double localSeconds =
        static_cast<double>(tv.tv_sec) + static_cast<double>(local.tm_gmtoff) + static_cast<double>(tv.tv_usec) / 1e6;
    return 25569.0 + localSeconds / 86400.0;  // 25569: days from 1899-12-30 to 1970-01-01
}

std::string ShortString(std::string_view text)
{
    return std::string(text.substr(0, SHORT_STRING_LENGTH));
}

TConnectionsList::~TConnectionsList()
{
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

TConnectionEntry* TConnectionsList::GetEntry(int index)
{
    CheckLock();
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

bool TConnectionsList::DeleteEntry(int index)
{
    CheckLock();
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        return false;
    TConnectionEntry* entry = FItems[static_cast<size_t>(index)].get();
    const std::string ip = entry->PeerIP;
    const int port = entry->PeerPort;
    const TPeerKey key = Key(ip, port);
    const auto indexed = FIndex.find(key);
    const bool wasFirst = indexed != FIndex.end() && indexed->second == entry;
    if (wasFirst)
        FIndex.erase(indexed);
    FItems.erase(FItems.begin() + index);
    FCount.store(static_cast<int>(FItems.size()));
    if (wasFirst) {
        // A second entry of the same peer (only AddPeer makes one) becomes the first.
        for (const auto& item : FItems) {
            if (item->PeerIP == ip && item->PeerPort == port) {
                FIndex.emplace(key, item.get());
                break;
            }
        }
    }
    return true;
}

int TConnectionsList::IndexOfPeer(const std::string& ip, int port)
{
    CheckLock();
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i]->PeerIP == ip && FItems[i]->PeerPort == port)
            return static_cast<int>(i);
    }
    return -1;
}

TConnectionEntry* TConnectionsList::AddPeer(const std::string& ip, int port)
{
    CheckLock();
    auto entry = std::make_unique<TConnectionEntry>();
    entry->PeerIP = ShortString(ip);
    entry->PeerPort = port;
    entry->LastProof = LocalNow();
    FIndex.emplace(Key(entry->PeerIP, entry->PeerPort), entry.get());
    FItems.push_back(std::move(entry));
    FCount.store(static_cast<int>(FItems.size()));
    return FItems.back().get();
}

TConnectionEntry* TConnectionsList::FindOrAddPeer(const std::string& ip, int port)
{
    try {
        CheckLock();
        const auto found = FIndex.find(Key(ip, port));
        return found != FIndex.end() ? found->second : AddPeer(ip, port);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool TConnectionsList::RemovePeer(const std::string& ip, int port)
{
    try {
        return DeleteAt(IndexOfPeer(ip, port));
    } catch (const std::exception&) {
        return false;
    }
}

bool TConnectionsList::DeleteAt(int index)
{
    try {
        return DeleteEntry(index);
    } catch (const std::exception&) {
        return false;
    }
}

TConnectionEntry* TConnectionsList::EntryAt(int index)
{
    try {
        return GetEntry(index);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TConnectionEntry* TConnectionsList::FindPeer(const std::string& ip, int port)
{
    try {
        // The same entry as GetEntry of SafeIndexOfPeer, found without walking the list.
        CheckLock();
        const auto found = FIndex.find(Key(ip, port));
        return found != FIndex.end() ? found->second : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int TConnectionsList::SafeIndexOfPeer(const std::string& ip, int port)
{
    try {
        return IndexOfPeer(ip, port);
    } catch (const std::exception&) {
        return -1;
    }
}

void TConnectionsList::Clear()
{
    try {
        while (!IsEmpty())
            DeleteEntry(static_cast<int>(FItems.size()) - 1);
    } catch (const std::exception&) {
    }
}

bool TConnectionsList::IsEmpty()
{
    return HoldsLock() && FItems.empty();
}

TTcpPeerThread* TConnectionsList::FindPeerThread(const std::string& ip, int port)
{
    if (!Listener)
        return nullptr;
    TTcpPeerThread* found = nullptr;
    Listener->LockList();
    try {
        const size_t count = Listener->ThreadCount();
        for (size_t i = 0; i < count && !found; ++i) {
            TTcpPeerThread* thread = Listener->Thread(i);
            if (!thread || !thread->Connection().HasBinding())
                continue;
            if (thread->Connection().PeerIP() == ip && thread->Connection().PeerPort() == port)
                found = thread;
        }
    } catch (const std::exception&) {
        found = nullptr;
    }
    Listener->UnlockList();
    return found;
}

}  // namespace zel
