// The log book's file half: the switch, the path, LOGMTX, rotation, start and stop lines,
// in this process and in the built program started as a child.
#include "foundation/LogBook.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "tests/foundation/LogBookFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

const std::string kModule = ThisModuleFile();
const std::string kStart = "\r\nstart:" + kModule + "\r\n";
const std::string kStop = "stop:" + kModule + "\r\n";

class LogBookFile : public TLogFolderTest {
protected:
    // Old files of an earlier run: log, .bak0 and .bak1.
    void PlantOldFiles(const std::string& log)
    {
        WriteWholeFile(log, "old log\r\n");
        WriteWholeFile(LogBackupName(log, 0), "old bak0\r\n");
        WriteWholeFile(LogBackupName(log, 1), "old bak1\r\n");
    }
    void ExpectRotated(const std::string& log)
    {
        EXPECT_EQ(ReadWholeFile(LogBackupName(log, 2)), "old bak1\r\n");
        EXPECT_EQ(ReadWholeFile(LogBackupName(log, 1)), "old bak0\r\n");
        EXPECT_EQ(ReadWholeFile(LogBackupName(log, 0)), "old log\r\n");
    }
    void ExpectNotRotated(const std::string& log)
    {
        EXPECT_FALSE(FileThere(LogBackupName(log, 2)));
        EXPECT_EQ(ReadWholeFile(LogBackupName(log, 1)), "old bak1\r\n");
        EXPECT_EQ(ReadWholeFile(LogBackupName(log, 0)), "old bak0\r\n");
    }
};

}  // namespace

TEST(LogBookNames, BackupsReplaceTheFileNamesExtension)
{
    struct Case {
        const char* path;
        int n;
        const char* backup;
    };
    for (const Case& c : {Case{"/tmp/LOGBOOK.txt", 0, "/tmp/LOGBOOK.bak0"}, Case{"/tmp/x.tar.gz", 2, "/tmp/x.tar.bak2"},
                          Case{"/tmp/a.dir/log", 1, "/tmp/a.dir/log.bak1"}, Case{"log", 0, "log.bak0"}})
        EXPECT_EQ(LogBackupName(c.path, c.n), c.backup) << c.path;
}

TEST_F(LogBookFile, WithoutTheSwitchNothingIsWritten)
{
    OpenLogBook({"/lib/x", "/log", "-l"});
    EXPECT_FALSE(LogIsOpen());
    LogWriteLine("lost");
    CloseLogBook();
    EXPECT_FALSE(FileThere(Path("LOGBOOK.txt")));
}

TEST_F(LogBookFile, DefaultPathIsInTheTemporaryFolder)
{
    const std::string log = Path("LOGBOOK.txt");
    PlantOldFiles(log);
    OpenLogBook({"/L"});
    LogWriteLine("line");
    CloseLogBook();
    EXPECT_EQ(ReadWholeFile(log), kStart + "line\r\n" + kStop);
    ExpectRotated(log);
}

TEST_F(LogBookFile, QuotedPathWithABlankAndEnvironmentReferences)
{
    TEnvOverride dir("ZEL_TEST_LOGDIR", FDir.c_str());
    TEnvOverride outer("ZEL_TEST_LOGREF", "%zel_test_logdir%");  // resolved by the repetition
    OpenLogBook({"/l", "\"%ZEL_TEST_LOGREF%/My Log.txt\""});
    CloseLogBook();
    EXPECT_EQ(ReadWholeFile(Path("My Log.txt")), kStart + kStop);
}

TEST_F(LogBookFile, ASecondModuleAppendsWithoutRotating)
{
    const std::string log = Path("run.log");
    PlantOldFiles(log);
    TNamedMutex first;  // another module of the system is running
    ASSERT_FALSE(first.Create("LOGMTX"));
    first.Share();
    OpenLogBook({"/l" + log});
    CloseLogBook();
    EXPECT_EQ(ReadWholeFile(log), "old log\r\n" + kStart + kStop);
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, TheFirstModuleKeepsLaterOnesOutUntilItHasRotated)
{
    TNamedMutex a, b, c;
    ASSERT_FALSE(a.Create("M"));
    // b cannot be first while a holds the marker, and it takes its turn after a shares.
    std::thread late([&] { EXPECT_TRUE(b.Create("M")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.Share();
    late.join();
    EXPECT_TRUE(b.Held());
    a.Close();
    EXPECT_TRUE(c.Create("M"));  // b still holds it
    b.Close();
    c.Close();
    EXPECT_FALSE(c.Create("M"));  // the last holder left: a new first module
}

namespace {

const std::string kZel = RealPath(std::string(ZEL_BIN_DIR) + "/ZEL");
const std::string kZelStart = "\r\nstart:" + kZel + "\r\n";
const std::string kZelStop = "stop:" + kZel + "\r\n";

}  // namespace

TEST_F(LogBookFile, TheProgramRotatesWhenFirstAndWritesStartAndStop)
{
    const std::string log = Path("zel.log");
    PlantOldFiles(log);
    ASSERT_EQ(RunProgram(kZel, {"/l", log}, FDir), 0);
    const std::string text = ReadWholeFile(log);
    EXPECT_EQ(text.rfind(kZelStart, 0), 0u) << text;
    ASSERT_GE(text.size(), kZelStop.size());
    EXPECT_EQ(text.substr(text.size() - kZelStop.size()), kZelStop) << text;
    EXPECT_EQ(text.find("old log"), std::string::npos);
    ExpectRotated(log);
}

TEST_F(LogBookFile, TheProgramAppendsWhileAnotherModuleRuns)
{
    const std::string log = Path("LOGBOOK.txt");
    PlantOldFiles(log);
    TNamedMutex first;
    ASSERT_FALSE(first.Create("LOGMTX"));
    first.Share();
    ASSERT_EQ(RunProgram(kZel, {"/l"}, FDir), 0);  // the default path, in the child's TMPDIR
    const std::string text = ReadWholeFile(log);
    EXPECT_EQ(text.rfind("old log\r\n" + kZelStart, 0), 0u) << text;
    EXPECT_NE(text.find(kZelStop), std::string::npos) << text;
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, TheProgramWithoutTheSwitchTouchesNoFile)
{
    const std::string log = Path("LOGBOOK.txt");
    PlantOldFiles(log);
    ASSERT_EQ(RunProgram(kZel, {"/lib/x"}, FDir), 0);
    EXPECT_EQ(ReadWholeFile(log), "old log\r\n");
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, ALogPathThatIsAPipeWithoutReaderDoesNotHoldTheProgram)
{
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(RunProgram(kZel, {"/l", pipe}, FDir, 10000), 0);
}
