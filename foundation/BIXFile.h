// The file unit's directory watcher (a thread that reports changes of file and folder names
// under one folder on the main thread) and its file-list functions.
#pragma once

#include "foundation/BIXString.h"
#include "platform/Event.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

// A file time: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
struct TFileTime {
    uint32_t LowDateTime = 0;
    uint32_t HighDateTime = 0;
};

// Attribute bits of a directory entry. This platform knows read-only (no write permission
// for the owner), hidden (a name beginning with '.') and directory; the others stay clear.
constexpr int FA_READ_ONLY = 0x01;
constexpr int FA_HIDDEN = 0x02;
constexpr int FA_SYS_FILE = 0x04;
constexpr int FA_VOLUME_ID = 0x08;
constexpr int FA_DIRECTORY = 0x10;
constexpr int FA_ARCHIVE = 0x20;

// The file time as a date-time (no time-zone shift, whole seconds); 0 when it has no calendar
// form (at or above 2^63). Raises EConvertError for a time beyond the year 9999.
TDateTime FileTimeAsDateTime(const TFileTime& fileTime);

// Fills list with one line per entry of the folder that matches mask ("dir/*.txt"; the
// pattern as the shell's, case as the file system's) and whose attributes all lie in
// attributes: "name;size;attributes;DOS stamp;written;created;accessed;" (name quoted when
// needed, times as date-time numbers with two decimals; a creation time the file system
// does not keep is 0). dotDecimal prints '.' as decimal separator; a non-empty extFilter
// keeps only entries with that extension (dot included, any letter case).
void BuildFileList(const std::string& mask, int attributes, std::vector<std::string>& list, bool dotDecimal,
                   const std::string& extFilter);

// The path with the path separator "/" appended unless it ends with one.
std::string AddTrailingBackslash(const std::string& path);

// The unit's own entry to a watcher: does nothing.
void WatchDirectory(const std::string& path = std::string());

class TFlWatchDirThread;
using TWatchEvent = std::function<void(TFlWatchDirThread* sender)>;

// Watches Path for changes of file names in the folder itself and of folder names in its
// whole subtree, and calls the matching event on the main thread (the Qt application's
// thread; on the watch thread itself when there is no application). Once started it keeps
// itself alive until its loop ends: when asked to terminate, or when the folder cannot be
// watched (any more).
class TFlWatchDirThread : public std::enable_shared_from_this<TFlWatchDirThread> {
public:
    explicit TFlWatchDirThread(std::string path) : Path(std::move(path)) {}
    TFlWatchDirThread(const TFlWatchDirThread&) = delete;
    TFlWatchDirThread& operator=(const TFlWatchDirThread&) = delete;

    const std::string Path;

    // Sets both events (empty: none). Waits for an event call in progress on another thread.
    void SetEvents(TWatchEvent onFileChange, TWatchEvent onDirChange);
    // False when the thread could not be created.
    bool Start();
    // Asks the thread to end; it wakes at once and calls no event any more.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }

private:
    void Execute();
    void CallOnMainThread(bool fileChange);
    void CallEvent(bool fileChange);

    std::atomic<bool> FTerminated{false};
    TEvent FCancel{true};
    std::recursive_mutex FCallLock;  // event calls and disconnecting them
    // The watch thread waits here until its call ran on the main thread, or until it is
    // asked to end.
    std::mutex FRanLock;
    std::condition_variable FRan;
    bool FRanCall = false;
    TWatchEvent FOnFileChange;
    TWatchEvent FOnDirChange;
};

// A directory watcher. A module runs one watch thread at most: only the first watcher that
// finds none gets one, and only that watcher hears of changes.
class TFlWatchDir {
public:
    TFlWatchDir(const std::string& path, TWatchEvent onFileChange, TWatchEvent onDirChange);
    ~TFlWatchDir();
    TFlWatchDir(const TFlWatchDir&) = delete;
    TFlWatchDir& operator=(const TFlWatchDir&) = delete;

private:
    void Forward(const TWatchEvent& handler, TFlWatchDirThread* sender);

    TWatchEvent FOnFileChange;
    TWatchEvent FOnDirChange;
    std::shared_ptr<TFlWatchDirThread> FThread;  // set when this watcher made the thread
};

}  // namespace zel
