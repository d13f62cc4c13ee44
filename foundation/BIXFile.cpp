/*
 * Turns file times into date-time numbers, lists folder entries as semicolon-separated lines, and
 * runs the module's one directory-watch thread. BuildFileList stats each matching name and
 * converts its times through FileTimeOf and FileTimeAsDateTime, which rest on the civil-date
 * helpers. A watch thread keeps itself alive through a shared pointer, posts each change to the Qt
 * main thread and blocks until the call ran or Terminate woke it; FCallLock separates event calls
 * from the destructor's disconnect, and FRanLock with FRan carry that hand-off.
 */
#include "foundation/BIXFile.h"

#include "foundation/StdFormat.h"
#include "platform/DirWatch.h"
#include "platform/PostEvent.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace zel {

namespace {

constexpr uint64_t TICKS_PER_SECOND = 10000000;      // file-time ticks
constexpr int64_t DAYS_1601_TO_1899_12_30 = 109205;  // the date-time epoch
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years start in March so the leap day ends them, in eras of 400 years of 146097 days. For
    // 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

TFileTime FileTimeOf(const statx_timestamp& ts)
{
    const int64_t secs = ts.tv_sec + SECONDS_1601_TO_1970;
    uint64_t v = 0;
    // A negative count gets all bits set, which FileTimeAsDateTime reads as having no calendar
    // form and turns into 0.
    if (secs >= 0)
        v = static_cast<uint64_t>(secs) * TICKS_PER_SECOND + ts.tv_nsec / 100;
    else
        v = 0xFFFFFFFFFFFFFFFFULL;  // before 1601: no calendar form
    return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// The packed DOS date and time of a moment in local time; 0 outside 1980 to 2107.
int32_t DosStamp(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    tm lt{};
    // tm_year counts from 1900, so 80 to 207 keeps the years 1980 to 2107 that the 7-bit year
    // field holds.
    if (!::localtime_r(&t, &lt) || lt.tm_year < 80 || lt.tm_year > 207)
        return 0;
    // Year since 1980 from bit 9, month from bit 5, day in the low 5 bits: 2000-01-01 gives 20<<9
    // | 1<<5 | 1 = 10273. Seconds go in two-second steps.
    const uint32_t date = (static_cast<uint32_t>(lt.tm_year - 80) << 9) | (static_cast<uint32_t>(lt.tm_mon + 1) << 5)
                          | static_cast<uint32_t>(lt.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5)
                          | static_cast<uint32_t>(lt.tm_sec / 2);
    return static_cast<int32_t>(date << 16 | time);
}

// A date-time number as %f prints it, with '.' as separator whatever the locale says.
std::string DotFixed(double value)
{
    const std::string text = Format("%f", value);
    const std::string point = QLocale::system().decimalPoint().toStdString();
    // Replaces the last occurrence of the locale's point, so 12,5 with ',' becomes 12.5; an empty
    // point or none found leaves the text as is.
    const size_t at = text.rfind(point);
    if (point.empty() || at == std::string::npos)
        return text;
    return text.substr(0, at) + "." + text.substr(at + point.size());
}

std::string LowerAscii(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ExtensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The one watch thread of this module.
std::mutex gWatchLock;
std::shared_ptr<TFlWatchDirThread> gWatchThread;

}  // namespace

TDateTime FileTimeAsDateTime(const TFileTime& fileTime)
{
    const uint64_t v = static_cast<uint64_t>(fileTime.HighDateTime) << 32 | fileTime.LowDateTime;
    // A set top bit means no calendar form: FileTimeOf stores all ones for times before 1601.
    if (v >> 63)
        return 0;
    const uint64_t secs = v / TICKS_PER_SECOND;
    const int64_t days = static_cast<int64_t>(secs / 86400);  // since 1601-01-01
    const uint64_t daySecs = secs % 86400;
    int64_t year;
    unsigned month, day;
    // Moves the day count from the 1601 base to DaysFromCivil's 1970 base before splitting it into
    // a year.
    CivilFromDays(days + DaysFromCivil(1601, 1, 1), year, month, day);
    if (year > 9999) {
        char text[96];
        std::snprintf(text, sizeof text, "'%02u.%02u.%lld %02u:%02u:%02u' is not a valid date and time", day, month,
                      static_cast<long long>(year), static_cast<unsigned>(daySecs / 3600),
                      static_cast<unsigned>(daySecs / 60 % 60), static_cast<unsigned>(daySecs % 60));
        throw EConvertError(text);
    }
    // Day 0 of the date-time is 1899-12-30; 1970-01-01 is 134774 days after 1601-01-01, giving
    // 25569.
    const double date = static_cast<double>(days - DAYS_1601_TO_1899_12_30);
    const double time = static_cast<double>(daySecs) / 86400.0;
    // Before the epoch the time of day is subtracted, as date-time values have it.
    return date < 0 ? date - time : date + time;
}

void BuildFileList(const std::string& mask, int attributes, std::vector<std::string>& list, bool dotDecimal,
                   const std::string& extFilter)
{
    list.clear();
    const size_t slash = mask.rfind('/');
    // No '/' lists the current folder; "/x*" lists the root.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : mask.substr(0, slash));
    const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    // An empty pattern, as in "dir/", leaves the list empty; so does a folder that cannot be
    // opened.
    if (pattern.empty())
        return;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        // Flags 0 let a wildcard match a leading dot, so "." and ".." can match and come out
        // hidden and directory.
        while (const dirent* e = ::readdir(dir))
            if (::fnmatch(pattern.c_str(), e->d_name, 0) == 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    const std::string filter = LowerAscii(extFilter);

    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct statx st {};
        const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
        // Follows a symbolic link first and stats the link itself when that fails; an entry
        // neither call can stat is skipped.
        if (::statx(AT_FDCWD, path.c_str(), 0, want, &st) != 0
            && ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, want, &st) != 0)
            continue;
        int attr = 0;
        if (!(st.stx_mode & S_IWUSR))
            attr |= FA_READ_ONLY;
        if (name[0] == '.')
            attr |= FA_HIDDEN;
        if (S_ISDIR(st.stx_mode))
            attr |= FA_DIRECTORY;
        // Drops an entry with any bit outside attributes; attr 0, a writable visible file, always
        // passes.
        if (attr & ~attributes)
            continue;
        if (!filter.empty() && LowerAscii(ExtensionOf(name)) != filter)
            continue;
        // FileTimeAsDateTime raises EConvertError for a time beyond 9999; that leaves list with
        // the lines built so far.
        const TDateTime written = FileTimeAsDateTime(FileTimeOf(st.stx_mtime));
        const TDateTime created = (st.stx_mask & STATX_BTIME) ? FileTimeAsDateTime(FileTimeOf(st.stx_btime)) : 0.0;
        const TDateTime accessed = FileTimeAsDateTime(FileTimeOf(st.stx_atime));
        const std::string quoted = QuoteStr(name, '"', false);
        const int64_t size = static_cast<int64_t>(st.stx_size);
        const int32_t stamp = DosStamp(st.stx_mtime.tv_sec);
        // The locale's decimal separator belongs to the whole process; for '.' the three
        // numbers are written here instead of being changed under other threads.
        if (dotDecimal)
            list.push_back(FormatExCore("%s;%d;%d;%d;%s;%s;%s;", {quoted, size, attr, stamp, DotFixed(written),
                                                                  DotFixed(created), DotFixed(accessed)}));
        else
            list.push_back(
                FormatExCore("%s;%d;%d;%d;%f;%f;%f;", {quoted, size, attr, stamp, written, created, accessed}));
    }
}

std::string AddTrailingBackslash(const std::string& path)
{
    if (!path.empty() && path.back() == '/')
        return path;
    return path + '/';
}

void WatchDirectory(const std::string&) {}

void TFlWatchDirThread::SetEvents(TWatchEvent onFileChange, TWatchEvent onDirChange)
{
    std::lock_guard lock(FCallLock);
    FOnFileChange = std::move(onFileChange);
    FOnDirChange = std::move(onDirChange);
}

bool TFlWatchDirThread::Start()
{
    // The thread's function holds self, so the object outlives every watcher until Execute
    // returns.
    TNativeThread thread;
    auto self = shared_from_this();
    if (!thread.Start([self] { self->Execute(); }))
        return false;
    thread.Detach();  // the thread holds itself alive and ends on its own
    return true;
}

void TFlWatchDirThread::Terminate()
{
    {
        // Set under FRanLock so a waiter in CallOnMainThread that checks it under that lock cannot
        // miss the notify that follows.
        std::lock_guard lock(FRanLock);
        FTerminated.store(true);
    }
    FRan.notify_all();
    FCancel.Set();
}

void TFlWatchDirThread::Execute()
{
    TDirWatch watch;
    if (!watch.Open(Path))
        return;  // nothing to watch: the thread just ends
    for (;;) {
        unsigned changes = 0;
        // Any result other than a change, such as a cancel or a failure, ends the loop and so the
        // thread.
        if (watch.Wait(FCancel.Handle(), changes) != TDirWatch::TResult::Changed || Terminated())
            return;
        if (changes & TDirWatch::chFileName)
            CallOnMainThread(true);
        if (Terminated())
            return;
        if (changes & TDirWatch::chDirName)
            CallOnMainThread(false);
    }
}

void TFlWatchDirThread::CallEvent(bool fileChange)
{
    std::lock_guard lock(FCallLock);
    // Copied under FCallLock, which is recursive so a handler calling SetEvents on the same thread
    // does not block itself.
    const TWatchEvent handler = fileChange ? FOnFileChange : FOnDirChange;
    if (handler)
        handler(this);
}

// Hands the event to the main thread and waits until it ran there, or until the thread is
// asked to end (the call then still runs, and finds no event to call).
void TFlWatchDirThread::CallOnMainThread(bool fileChange)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        CallEvent(fileChange);
        return;
    }
    std::unique_lock ran(FRanLock);
    // FRanLock stays held until wait releases it, so the posted call cannot set FRanCall before
    // this reset.
    FRanCall = false;
    HandOverCall();
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this(), fileChange] {
            TakeOverCall();
            self->CallEvent(fileChange);
            {
                std::lock_guard lock(self->FRanLock);
                self->FRanCall = true;
            }
            self->FRan.notify_all();
        },
        Qt::QueuedConnection);
    FRan.wait(ran, [this] { return FRanCall || Terminated(); });
}

TFlWatchDir::TFlWatchDir(const std::string& path, TWatchEvent onFileChange, TWatchEvent onDirChange)
    : FOnFileChange(std::move(onFileChange)), FOnDirChange(std::move(onDirChange))
{
    std::lock_guard lock(gWatchLock);
    if (gWatchThread)
        return;
    auto thread = std::make_shared<TFlWatchDirThread>(path);
    thread->SetEvents([this](TFlWatchDirThread* sender) { Forward(FOnFileChange, sender); },
                      [this](TFlWatchDirThread* sender) { Forward(FOnDirChange, sender); });
    if (!thread->Start())
        return;
    // Published only after Start succeeded, so a failed start leaves the way open for a later
    // watcher.
    gWatchThread = thread;
    FThread = std::move(thread);
}

TFlWatchDir::~TFlWatchDir()
{
    if (!FThread)
        return;
    // No join: the thread may be waiting for the main thread, which is us.
    FThread->Terminate();
    // Waits for an event call running on another thread; after it, no queued call can reach this
    // watcher's handlers.
    FThread->SetEvents(nullptr, nullptr);
    std::lock_guard lock(gWatchLock);
    if (gWatchThread == FThread)
        gWatchThread.reset();
    FThread.reset();
}

void TFlWatchDir::Forward(const TWatchEvent& handler, TFlWatchDirThread* sender)
{
    if (!sender->Terminated() && handler)
        handler(sender);
}

}  // namespace zel
