/*
 * Provides the network tests' shared helpers: a polling wait, counts of a process's descriptors
 * and threads read from /proc, its CPU time from /proc stat, and a recording event sink. The
 * sink's callbacks may arrive on server threads while a test reads from its own thread. So every
 * record is appended and read under one mutex, and readers get copies. WaitLog joins the sink to
 * WaitUntil by polling HasLog.
 */
#include "tests/netlib/NetTestKit.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zeltest {

// Checks every 5 ms. At the deadline it checks once more, so a condition that came true during the
// last sleep still counts. A timeout of zero or less gives at most two checks.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

int CountEntries(const char* path)
{
    // Returns -1 when the directory cannot be opened, for example when the process has already
    // ended.
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // Skips every name starting with '.', which drops "." and "..".
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

int OpenFdCount(int pid)
{
    // A pid of 0 means this process. The temporary path string lives until the end of the full
    // expression, so its c_str stays valid for the call.
    return CountEntries(pid ? ("/proc/" + std::to_string(pid) + "/fd").c_str() : "/proc/self/fd");
}

int SettledFdCount(int pid)
{
    constexpr int READINGS = 3;
    constexpr int MAX_READINGS = 100;
    int last = OpenFdCount(pid);
    int same = 1;
    // Stops once three readings in a row agree, for example 7, 8, 8, 8 gives 8. It gives up after
    // 100 more readings, about 5 s, and returns the last one.
    for (int i = 0; i < MAX_READINGS && same < READINGS; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int now = OpenFdCount(pid);
        same = now == last ? same + 1 : 1;
        last = now;
    }
    return last;
}

int64_t ProcessCpuMs(int pid)
{
    // Searches for the last ')' because the command name inside the parentheses may itself contain
    // ')'. The +2 skips ") ".
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th
    // and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    int64_t ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::stoll(field);
    }
    // Converts clock ticks to ms, for example 250 ticks at 100 ticks per second gives 2500 ms.
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

int ThreadCount()
{
    return CountEntries("/proc/self/task");
}

HRESULT TRecordingSink::QueryInterface(const IID& riid, void** object)
{
    // Only IUnknown and IKORAEvent are served, both through the IKORAEvent base, with a reference
    // added for the caller.
    if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
        *object = static_cast<IKORAEvent*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Out of line: inlined into a test, the self-deletion of a secondary base trips a false
// free-nonheap-object warning of the sanitizer builds.
uint32_t TRecordingSink::AddRef()
{
    return DoAddRef();
}

uint32_t TRecordingSink::Release()
{
    return DoRelease();
}

void TRecordingSink::ClientListChanged(const char16_t* list)
{
    std::lock_guard lock(FLock);
    FLists.push_back(zel::WideToStr(list));
}

void TRecordingSink::LogMessage(int32_t kind, const char16_t* text)
{
    std::lock_guard lock(FLock);
    FLogs.push_back(TLog{kind, zel::WideToStr(text)});
}

void TRecordingSink::ConnectRequest(const char16_t* text, bool* accept)
{
    {
        std::lock_guard lock(FLock);
        FWords.push_back(zel::WideToStr(text));
    }
    // The lock is released before Accept is read. This only ever clears the caller's flag and
    // never sets it to true.
    if (accept && !Accept.load())
        *accept = false;
}

void TRecordingSink::PeerConnected(const char16_t* text)
{
    std::lock_guard lock(FLock);
    FWords.push_back(zel::WideToStr(text));
}

void TRecordingSink::PeerDisconnected()
{
    std::lock_guard lock(FLock);
    ++FDisconnects;
}

// Returns a copy so the caller can iterate while callbacks keep appending.
std::vector<TRecordingSink::TLog> TRecordingSink::Logs() const
{
    std::lock_guard lock(FLock);
    return FLogs;
}

bool TRecordingSink::HasLog(int32_t kind, const std::string& text) const
{
    std::lock_guard lock(FLock);
    for (const TLog& log : FLogs) {
        if (log.Kind == kind && log.Text == text)
            return true;
    }
    return false;
}

bool TRecordingSink::WaitLog(int32_t kind, const std::string& text, int timeoutMs) const
{
    // Each poll takes the lock through HasLog, so callbacks are not blocked between polls.
    return WaitUntil([&] { return HasLog(kind, text); }, timeoutMs);
}

std::vector<std::string> TRecordingSink::Lists() const
{
    std::lock_guard lock(FLock);
    return FLists;
}

std::string TRecordingSink::LastList() const
{
    std::lock_guard lock(FLock);
    // Gives an empty string when no list has arrived yet.
    return FLists.empty() ? std::string() : FLists.back();
}

int TRecordingSink::ListCount() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FLists.size());
}

std::vector<std::string> TRecordingSink::Words() const
{
    std::lock_guard lock(FLock);
    return FWords;
}

int TRecordingSink::Disconnects() const
{
    std::lock_guard lock(FLock);
    return FDisconnects;
}

// Resets every record but leaves Accept as it is.
void TRecordingSink::ClearRecords()
{
    std::lock_guard lock(FLock);
    FLogs.clear();
    FLists.clear();
    FWords.clear();
    FDisconnects = 0;
}

}  // namespace zeltest
