// The log line writer: nothing without a file, wide texts as UTF-8, and whole lines
// when many threads and two processes append to one file at once.
#include "foundation/LogBook.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

using namespace zel;
using zeltest::ReadFile;
using zeltest::TTempDir;

namespace {

const char* const CHILD_PATH_VAR = "ZEL_LOGWRITER_CHILD_FILE";
const char* const CHILD_START_VAR = "ZEL_LOGWRITER_CHILD_START";
constexpr int LINES_PER_THREAD = 2000;
constexpr int CHILD_WRITER_BASE = 100;  // writer numbers of the child process

// A line whose length and letters follow from its writer and number, so a split, a mix or
// an overwrite of two lines never reads as a valid line.
std::string LineText(int writer, int seq)
{
    const auto len = static_cast<size_t>((seq * 7 + writer * 13) % 180 + 5);
    return "W" + std::to_string(writer) + "-" + std::to_string(seq) + ":"
           + std::string(len, static_cast<char>('a' + (writer + seq) % 26));
}

void WriteLines(int writer, int count)
{
    for (int seq = 0; seq < count; ++seq)
        LogWriteLine(LineText(writer, seq));
}

void RunWriters(int firstWriter, int threads, int count)
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(WriteLines, firstWriter + t, count);
    for (std::thread& t : pool)
        t.join();
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SleepUntilMs(int64_t at)
{
    const int64_t wait = at - NowMs();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

// Every line is one that a writer wrote, whole, and each is there exactly once.
void ExpectWholeLines(const std::string& content, const std::vector<int>& writers, int count)
{
    std::set<std::pair<int, int>> seen;
    size_t pos = 0;
    size_t lines = 0;
    while (pos < content.size()) {
        const size_t end = content.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "unterminated tail at " << pos;
        const std::string line = content.substr(pos, end - pos);
        pos = end + 2;
        ++lines;
        int writer = -1;
        int seq = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "W%d-%d:", &writer, &seq), 2) << line;
        ASSERT_EQ(line, LineText(writer, seq));
        ASSERT_TRUE(seen.emplace(writer, seq).second) << "twice: " << line;
    }
    EXPECT_EQ(lines, writers.size() * static_cast<size_t>(count));
    for (int w : writers)
        for (int seq = 0; seq < count; ++seq)
            ASSERT_TRUE(seen.count({w, seq})) << "missing W" << w << "-" << seq;
}

class LogWriter : public testing::Test {
protected:
    void SetUp() override
    {
        // The contention tests write to memory where it is there: appends behave the same on
        // every local file system, and the write-through flag costs no disk time there.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        const bool memory = name.find("Never") != std::string::npos && ::access("/dev/shm", W_OK) == 0;
        FDir.emplace("zel-logwriter", memory ? "/dev/shm" : "");
        FPath = *FDir / "log.txt";
    }
    void TearDown() override
    {
        LogCloseFile();
        FDir.reset();
    }
    std::optional<TTempDir> FDir;
    std::string FPath;
};

}  // namespace

TEST_F(LogWriter, WithoutAFileNothingHappens)
{
    LogCloseFile();
    EXPECT_FALSE(LogIsOpen());
    LogWrite(u"lost");
    LogWriteLine(u"lost");
    LogWriteLine("lost");
    LogOpenFile(FPath);
    EXPECT_TRUE(LogIsOpen());
    EXPECT_EQ(ReadFile(FPath), "");  // nothing was kept back for the file either
}

// No character becomes another on its way into the file: U+010A is no line feed, U+0100
// ends nothing; only a NUL ends a text (and its line still ends).
TEST_F(LogWriter, WritesWideTextsAsUtf8)
{
    LogOpenFile(FPath);
    LogWrite(u"x\u0141y|");
    LogWrite(u"a\u010A\u010Db\u0100c\u4E00|");
    LogWrite(u"\U0001F600|");
    LogWrite(u"");
    LogWriteLine(u"");  // CR LF alone
    LogWriteLine(std::u16string(u"ef\0gh", 5));
    LogWriteLine("plain \xC3\xA4");
    EXPECT_EQ(ReadFile(FPath),
              "x\xC5\x81y|a\xC4\x8A\xC4\x8D"
              "b\xC4\x80"
              "c\xE4\xB8\x80|\xF0\x9F\x98\x80|\r\nef\r\n"
              "plain \xC3\xA4\r\n");
}

TEST_F(LogWriter, AppendsToWhatTheFileHeld)
{
    {
        std::ofstream(FPath, std::ios::binary) << "old\r\n";
    }
    LogOpenFile(FPath);
    LogWriteLine(u"new");
    EXPECT_EQ(ReadFile(FPath), "old\r\nnew\r\n");
}

TEST_F(LogWriter, AFailedOpenWritesNothingSilently)
{
    LogOpenFile(*FDir / "no_such_folder/x/log.txt");
    EXPECT_TRUE(LogIsOpen());  // counts as open; every write fails quietly
    LogWriteLine(u"nowhere");
    LogWrite("nowhere");
}

TEST_F(LogWriter, ManyThreadsNeverSplitALine)
{
    LogOpenFile(FPath);
    RunWriters(0, 8, LINES_PER_THREAD);
    LogCloseFile();
    ExpectWholeLines(ReadFile(FPath), {0, 1, 2, 3, 4, 5, 6, 7}, LINES_PER_THREAD);
}

// The second process is this test program again, running only LogWriterChild below.
TEST_F(LogWriter, TwoProcessesNeverSplitALine)
{
    const int64_t start = NowMs() + 500;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(CHILD_PATH_VAR) + "=" + FPath);
    env.push_back(std::string(CHILD_START_VAR) + "=" + std::to_string(start));
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=LogWriterChild.AppendLines";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    LogOpenFile(FPath);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    SleepUntilMs(start);
    RunWriters(0, 2, LINES_PER_THREAD);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    LogCloseFile();
    ExpectWholeLines(ReadFile(FPath), {0, 1, CHILD_WRITER_BASE, CHILD_WRITER_BASE + 1}, LINES_PER_THREAD);
}

TEST(LogWriterChild, AppendLines)
{
    const char* path = std::getenv(CHILD_PATH_VAR);
    const char* start = std::getenv(CHILD_START_VAR);
    if (!path || !start)
        GTEST_SKIP() << "runs only as the second process of TwoProcessesNeverSplitALine";
    LogOpenFile(path);
    SleepUntilMs(std::atoll(start));
    RunWriters(CHILD_WRITER_BASE, 2, LINES_PER_THREAD);
    LogCloseFile();
}
