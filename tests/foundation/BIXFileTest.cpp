// File-time conversion, the file list and the directory watcher.
#include "foundation/BIXFile.h"

#include "tests/common/GuiApp.h"
#include "tests/common/TestFiles.h"

#include <QApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

using namespace zel;
using zeltest::TTempDir;

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the offset between file time and Unix time.
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;

// File time counts 100 ns ticks since 1601 in two 32-bit halves; Unix 0 gives 11644473600 * 10^7 =
// 116444736000000000 ticks. extraTicks adds part of a second, 9999999 being one tick short of a
// whole second.
TFileTime FromUnix(int64_t seconds, uint32_t extraTicks = 0)
{
    const uint64_t v = static_cast<uint64_t>(seconds + SECONDS_1601_TO_1970) * 10000000u + extraTicks;
    return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

}  // namespace

TEST(BIXFile, AddTrailingBackslash)
{
    // A slash is added only when missing; the empty path and "/" both become "/".
    EXPECT_EQ(AddTrailingBackslash("/data"), "/data/");
    EXPECT_EQ(AddTrailingBackslash("/data/"), "/data/");
    EXPECT_EQ(AddTrailingBackslash("/"), "/");
    EXPECT_EQ(AddTrailingBackslash(""), "/");
}

TEST(BIXFile, FileTimeAsDateTime)
{
    const struct {
        TFileTime Time;
        TDateTime Expected;
    } cases[] = {
        {FromUnix(1204372800), 39508.5},                    // 2008-03-01 12:00:00
        {FromUnix(1204372800, 9999999), 39508.5},           // fractions of a second are dropped
        {FromUnix(-2209161600), 0.0},                       // 1899-12-30, the date-time epoch
        {FromUnix(-2209161600 - 86400 + 6 * 3600), -1.25},  // 1899-12-29 06:00
        {{0, 0}, -109205.0},                                // 1601-01-01
        {{0, 0x80000000u}, 0.0},                            // no calendar form
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, 0.0},
    };
    // The streamed halves name the failing case.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FileTimeAsDateTime(c.Time), c.Expected) << c.Time.HighDateTime << ":" << c.Time.LowDateTime;
    EXPECT_THROW(FileTimeAsDateTime(FromUnix(253402300800)), EConvertError);  // year 10000
}

class BIXFileListTest : public ::testing::Test {
protected:
    // Six files of five bytes, a read-only file of one byte, a folder with a .txt name and a fixed
    // write time on one file give every filter something to keep or drop.
    void SetUp() override
    {
        for (const char* name : {"a.TXT", "b.txt", "a.log", "noext", ".hidden.txt", "with blank.txt"})
            FDir.Write(name, "12345");
        FDir.Write("readonly.txt", "1");
        ::chmod((FDir / "readonly.txt").c_str(), 0444);
        // A folder named like a .txt file shows that the extension filter applies to folders too.
        std::filesystem::create_directory(FDir / "sub.txt");
        // 2008-03-01 12:00:00 UTC for the file whose line is checked whole.
        const timespec times[2] = {{1204372800, 0}, {1204372800, 0}};
        ::utimensat(AT_FDCWD, (FDir / "with blank.txt").c_str(), times, 0);
    }

    std::vector<std::string> Names(const std::string& mask, int attributes, const std::string& ext)
    {
        // "stale" shows that BuildFileList replaces the list rather than appending to it.
        std::vector<std::string> list{"stale"};
        BuildFileList(FDir / mask, attributes, list, true, ext);
        std::vector<std::string> names;
        for (const std::string& line : list)
            names.push_back(line.substr(0, line.find(';')));
        return names;
    }

    TTempDir FDir;
};

TEST_F(BIXFileListTest, ExtensionFilterAndAttributes)
{
    using V = std::vector<std::string>;
    // All six attribute bits, so hidden, read-only and folder entries are all taken.
    const int all = 0x3F;
    // The dot file, the read-only file and the folder all pass, in sorted order.
    EXPECT_EQ(Names("*", all, ".txt"),
              (V{".hidden.txt", "a.TXT", "b.txt", "readonly.txt", "sub.txt", "\"with blank.txt\""}));
    // Extensions compare without regard to case.
    EXPECT_EQ(Names("*", all, ".TXT"), Names("*", all, ".txt"));
    // Only the archive bit: no folders, hidden or read-only entries.
    EXPECT_EQ(Names("*", FA_ARCHIVE, ""), (V{"a.TXT", "a.log", "b.txt", "noext", "\"with blank.txt\""}));
    // The folder bit lets the .txt folder back in next to the plain files.
    EXPECT_EQ(Names("*", FA_ARCHIVE | FA_DIRECTORY, ".txt"), (V{"a.TXT", "b.txt", "sub.txt", "\"with blank.txt\""}));
    EXPECT_EQ(Names("a.*", FA_ARCHIVE, ""), (V{"a.TXT", "a.log"}));
    // No match and a missing folder both give an empty list, with "stale" gone too.
    EXPECT_EQ(Names("*.none", all, ""), V{});
    EXPECT_EQ(Names("missing/*", all, ""), V{});
}

TEST_F(BIXFileListTest, LineHoldsSizeAttributesAndTimes)
{
    std::vector<std::string> list;
    // The mask "with*" matches only the file with the fixed time.
    BuildFileList(FDir / "with*", 0x3F, list, true, "");
    ASSERT_EQ(list.size(), 1u);
    // name;size;attributes;DOS stamp;written;created;accessed;
    const std::string& line = list[0];
    // Size 5 and attributes 0 for a plain writable file.
    EXPECT_EQ(line.rfind("\"with blank.txt\";5;0;", 0), 0u) << line;
    const size_t stampStart = std::strlen("\"with blank.txt\";5;0;");
    // The DOS stamp holds the year minus 1980 in bits 25 to 31 and the month in bits 21 to 24, so
    // 2008-03 here.
    const uint32_t stamp = static_cast<uint32_t>(std::stoll(line.substr(stampStart)));
    EXPECT_EQ((stamp >> 25) + 1980, 2008u);  // local date of the write time
    EXPECT_EQ((stamp >> 21) & 0x0F, 3u);
    const size_t written = line.find(';', stampStart) + 1;
    // The write time 2008-03-01 12:00 UTC as date-time 39508.5 with two decimals.
    EXPECT_EQ(line.substr(written, 9), "39508.50;") << line;
    EXPECT_EQ(line.substr(line.size() - 9), "39508.50;") << line;  // accessed

    // 03:00:00 is the date-time x.125: with '.' it rounds as the locale form does.
    const timespec three[2] = {{1204340400, 0}, {1204340400, 0}};
    ::utimensat(AT_FDCWD, (FDir / "b.txt").c_str(), three, 0);
    BuildFileList(FDir / "b.txt", 0x3F, list, true, "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].substr(list[0].size() - 9), "39508.13;") << list[0];

    BuildFileList(FDir / "readonly.txt", 0x3F, list, true, "");
    ASSERT_EQ(list.size(), 1u);
    // Attribute 1 marks the read-only file.
    EXPECT_EQ(list[0].rfind("readonly.txt;1;1;", 0), 0u) << list[0];
    BuildFileList(FDir / "sub.txt", 0x3F, list, true, "");
    ASSERT_EQ(list.size(), 1u);
    // Attribute 16 marks the folder.
    EXPECT_NE(list[0].find(";16;"), std::string::npos) << list[0];
}

namespace {

// Processes window events until the condition holds or the time is up.
template <class F>
bool PumpUntil(F condition, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Runs the calls the watch thread queued for the main thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short sleep keeps the loop from spinning while waiting for the watch thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Pump(int ms)
{
    // The condition never holds, so this pumps for the full time.
    PumpUntil([] { return false; }, ms);
}

// Counts the callbacks and notes the last sender and whether any call came on a thread other than
// the application's.
struct TCounts {
    int Files = 0;
    int Dirs = 0;
    bool OffMainThread = false;
    TFlWatchDirThread* Sender = nullptr;

    TWatchEvent OnFile()
    {
        // The callback captures this, so the counts must outlive the watcher that calls them.
        return [this](TFlWatchDirThread* s) {
            Note(s);
            ++Files;
        };
    }
    TWatchEvent OnDir()
    {
        return [this](TFlWatchDirThread* s) {
            Note(s);
            ++Dirs;
        };
    }
    void Note(TFlWatchDirThread* s)
    {
        Sender = s;
        OffMainThread = OffMainThread || QThread::currentThread() != qApp->thread();
    }
};

// The watch thread sets its watch up on its own; probe files show when it has. The counts
// start again from zero afterwards.
bool WaitUntilWatching(const TTempDir& dir, TCounts& counts)
{
    // Up to 100 probes, each waited for 50 ms, so about 5 s before giving up.
    for (int i = 0; i < 100 && counts.Files == 0; ++i) {
        dir.Write("probe" + std::to_string(i), "");
        PumpUntil([&] { return counts.Files > 0; }, 50);
    }
    // Lets late reports of the probes arrive before the counts are reset.
    Pump(50);
    const bool watching = counts.Files > 0;
    counts = TCounts();
    return watching;
}

}  // namespace

TEST(GuiWatchDir, ReportsNameChangesOnTheMainThread)
{
    zeltest::GuiApp();
    TTempDir dir;
    std::filesystem::create_directories(dir / "sub/deep");
    TCounts counts;
    auto watcher = std::make_unique<TFlWatchDir>(dir.Path(), counts.OnFile(), counts.OnDir());
    ASSERT_TRUE(WaitUntilWatching(dir, counts));

    dir.Write("new.txt", "x");
    ASSERT_TRUE(PumpUntil([&] { return counts.Files > 0; }));
    EXPECT_EQ(counts.Dirs, 0);
    ASSERT_NE(counts.Sender, nullptr);
    // The sender carries the watched folder's path.
    EXPECT_EQ(counts.Sender->Path, dir.Path());

    const int files = counts.Files;
    // A rename counts as a file change.
    std::filesystem::rename(dir / "new.txt", dir / "renamed.txt");
    ASSERT_TRUE(PumpUntil([&] { return counts.Files > files; }));

    // Folders anywhere below, also in one made after the watch began; files below the
    // folder itself are no file change of it.
    std::filesystem::create_directory(dir / "sub/deep/made");
    ASSERT_TRUE(PumpUntil([&] { return counts.Dirs == 1; }));
    std::filesystem::create_directory(dir / "sub/deep/made/inner");
    ASSERT_TRUE(PumpUntil([&] { return counts.Dirs == 2; }));
    const int filesBefore = counts.Files;
    dir.Write("sub/deep/file.txt", "x");
    // Changing only a file's content is no file change either.
    dir.Write("renamed.txt", "changed content");
    Pump(300);
    EXPECT_EQ(counts.Files, filesBefore);
    // Every callback so far ran on the main thread.
    EXPECT_FALSE(counts.OffMainThread);

    // Gone with its watcher: nothing more is reported.
    watcher.reset();
    // A copy to compare against once the watcher is gone.
    const TCounts seen = counts;
    dir.Write("after.txt", "x");
    std::filesystem::create_directory(dir / "after");
    Pump(300);
    EXPECT_EQ(counts.Files, seen.Files);
    EXPECT_EQ(counts.Dirs, seen.Dirs);
}

TEST(GuiWatchDir, DestroyingWhileAnEventWaitsForTheMainThreadReturnsAtOnce)
{
    zeltest::GuiApp();
    TTempDir dir;
    TCounts counts;
    auto watcher = std::make_unique<TFlWatchDir>(dir.Path(), counts.OnFile(), counts.OnDir());
    ASSERT_TRUE(WaitUntilWatching(dir, counts));
    // The watch thread passes this event to the main thread, which does not take it yet.
    dir.Write("new.txt", "x");
    // The watch thread now waits for this thread, which does not pump yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    watcher.reset();
    // The reset must not wait for the watch thread's pending call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    Pump(200);  // the waiting call runs now and finds nothing to call
    // The pending call found no watcher, so nothing was counted.
    EXPECT_EQ(counts.Files, 0);
}

TEST(GuiWatchDir, OneWatchThreadPerModule)
{
    zeltest::GuiApp();
    TTempDir first, second;
    TCounts a, b;
    auto watcherA = std::make_unique<TFlWatchDir>(first.Path(), a.OnFile(), a.OnDir());
    ASSERT_TRUE(WaitUntilWatching(first, a));
    {
        // A second watcher gets no thread of its own, and its end leaves the first's alone.
        TFlWatchDir watcherB(second.Path(), b.OnFile(), b.OnDir());
        Pump(100);
        second.Write("x.txt", "x");
        Pump(300);
        // No thread watches the second folder, so it reports nothing.
        EXPECT_EQ(b.Files, 0);
    }
    first.Write("y.txt", "y");
    // The first watcher still reports after the second one ended.
    EXPECT_TRUE(PumpUntil([&] { return a.Files > 0; }));
    watcherA.reset();

    // Once the first is gone, a new watcher gets the thread.
    TFlWatchDir watcherC(second.Path(), b.OnFile(), b.OnDir());
    // The new watcher reports once the probes show it is watching.
    EXPECT_TRUE(WaitUntilWatching(second, b));
}

TEST(GuiWatchDir, AFolderThatCannotBeWatchedEndsTheThreadQuietly)
{
    zeltest::GuiApp();
    TTempDir dir;
    TCounts counts;
    {
        // A missing folder gives a watcher that reports nothing.
        TFlWatchDir missing(dir / "missing", counts.OnFile(), counts.OnDir());
        Pump(100);
    }
    // The watched folder goes away while watched.
    std::filesystem::create_directory(dir / "gone");
    {
        TFlWatchDir watcher(dir / "gone", counts.OnFile(), counts.OnDir());
        Pump(100);
        std::filesystem::remove(dir / "gone");
        Pump(200);
    }
    // Neither the missing folder nor the removed one led to a file report.
    EXPECT_EQ(counts.Files, 0);
    WatchDirectory();
}
