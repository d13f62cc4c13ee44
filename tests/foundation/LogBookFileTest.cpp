// The log book's file half: the switch, the path, LOGMTX, rotation, start and stop lines,
// in this process and in the built program started as a child.
#include "foundation/LogBook.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "tests/foundation/LogBookFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

// The module file of this test process, as the log book names it in the lines it writes when
// opened and when closed. A log opened and closed with nothing between holds START + STOP. START
// begins with CR LF, so it sets itself off from whatever the file held before.
const std::string MODULE = ThisModuleFile();
const std::string START = "\r\nstart:" + MODULE + "\r\n";
const std::string STOP = "stop:" + MODULE + "\r\n";

// Gives each test a fresh folder that serves as TMPDIR (see TLogFolderTest), plus helpers that
// plant three old files with distinct texts, so a shift by one backup number shows in what each
// file holds.
class LogBookFile : public TLogFolderTest {
protected:
    // Old files of an earlier run: log, .bak0 and .bak1.
    void PlantOldFiles(const std::string& log)
    {
        WriteFile(log, "old log\r\n");
        WriteFile(LogBackupName(log, 0), "old bak0\r\n");
        WriteFile(LogBackupName(log, 1), "old bak1\r\n");
    }
    // After a rotation each file has moved up one number: the log to .bak0, .bak0 to .bak1 and
    // .bak1 to .bak2.
    void ExpectRotated(const std::string& log)
    {
        EXPECT_EQ(ReadFile(LogBackupName(log, 2)), "old bak1\r\n");
        EXPECT_EQ(ReadFile(LogBackupName(log, 1)), "old bak0\r\n");
        EXPECT_EQ(ReadFile(LogBackupName(log, 0)), "old log\r\n");
    }
    // Without a rotation no .bak2 appears and both planted backups keep their texts; the log
    // itself is checked by each test, since it may have been appended to.
    void ExpectNotRotated(const std::string& log)
    {
        EXPECT_FALSE(FileThere(LogBackupName(log, 2)));
        EXPECT_EQ(ReadFile(LogBackupName(log, 1)), "old bak1\r\n");
        EXPECT_EQ(ReadFile(LogBackupName(log, 0)), "old bak0\r\n");
    }
};

}  // namespace

// Only the last extension of the file name gives way: x.tar.gz with 2 becomes x.tar.bak2. A dot in
// a folder name is no extension, so /tmp/a.dir/log gets .bak1 appended, and a bare name with no
// folder gets .bak0 appended the same way.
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
    // None of these is the /l switch: /lib/x and /log go on with letters, and -l has another lead
    // sign. So the log book stays closed and the line written next is dropped.
    OpenLogBook({"/lib/x", "/log", "-l"});
    EXPECT_FALSE(LogIsOpen());
    LogWriteLine("lost");
    CloseLogBook();
    EXPECT_FALSE(FileThere(Path("LOGBOOK.txt")));
}

TEST_F(LogBookFile, DefaultPathIsInTheUsersPrivateFolder)
{
    const std::string log = UserLog();
    PlantOldFiles(log);
    // The switch matches without regard to case, and with no path after it the log goes to the
    // user's folder. No LOGMTX holder exists, so this process is the first module and the planted
    // files rotate.
    OpenLogBook({"/L"});
    LogWriteLine("line");
    CloseLogBook();
    EXPECT_EQ(ReadFile(log), START + "line\r\n" + STOP);
    ExpectRotated(log);
    EXPECT_FALSE(FileThere(Path("LOGBOOK.txt")));

    // $XDG_RUNTIME_DIR is that folder when it is the user's alone.
    const std::string runtime = Path("runtime");
    // A 0700 runtime folder of the user's is taken as the default log's folder; once it is made
    // 0755, the default falls back to the user's folder in TMPDIR.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    TEnvOverride xdg("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_EQ(DefaultLogPath(), runtime + "/LOGBOOK.txt");
    ::chmod(runtime.c_str(), 0755);
    EXPECT_EQ(DefaultLogPath(), log) << "a folder others may enter is not taken";

    // The user's own folder in the temporary folder is closed to others when it is not.
    ::chmod(UserFolder().c_str(), 0755);
    // Asking for the default path sets the user's folder back to 0700, as the stat that follows
    // shows.
    EXPECT_EQ(DefaultLogPath(), log);
    struct stat st {};
    ASSERT_EQ(::stat(UserFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogBookFile, AFolderThatIsNotTheUsersOwnGivesNoDefaultLog)
{
    const std::string folder = Path("zel-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Giving the folder to another id needs privilege, so this test runs as root. The folder
    // carries this user's name but another owner, and DefaultLogPath then gives an empty path.
    ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);  // planted by another user
    EXPECT_EQ(DefaultLogPath(), "");
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0700), 0);
    // A symbolic link under the same name is refused as well, and /l with no usable default writes
    // nothing where the link points.
    ASSERT_EQ(::symlink("elsewhere", folder.c_str()), 0);
    EXPECT_EQ(DefaultLogPath(), "");
    OpenLogBook({"/l"});
    LogWriteLine("lost");
    CloseLogBook();
    EXPECT_TRUE(std::filesystem::is_empty(Path("elsewhere")));
}

TEST_F(LogBookFile, QuotedPathWithABlankAndEnvironmentReferences)
{
    TEnvOverride dir("ZEL_TEST_LOGDIR", FDir.c_str());
    // The path is quoted because of its blank. ZEL_TEST_LOGREF holds a lower-case reference to
    // ZEL_TEST_LOGDIR, so the path reaches FDir only if names match without regard to case and a
    // resolved value is resolved again.
    TEnvOverride outer("ZEL_TEST_LOGREF", "%zel_test_logdir%");  // resolved by the repetition
    OpenLogBook({"/l", "\"%ZEL_TEST_LOGREF%/My Log.txt\""});
    CloseLogBook();
    EXPECT_EQ(ReadFile(Path("My Log.txt")), START + STOP);
}

TEST_F(LogBookFile, ASecondModuleAppendsWithoutRotating)
{
    const std::string log = Path("run.log");
    PlantOldFiles(log);
    TNamedMutex first;  // another module of the system is running
    // Create returning false means this object came first; Share then lets later holders in. The
    // log book therefore finds LOGMTX taken, skips the rotation and appends. Here the path is
    // glued to the switch, as /l followed by the path.
    ASSERT_FALSE(first.Create("LOGMTX"));
    first.Share();
    OpenLogBook({"/l" + log});
    CloseLogBook();
    EXPECT_EQ(ReadFile(log), "old log\r\n" + START + STOP);
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, TheFirstModuleKeepsLaterOnesOutUntilItHasRotated)
{
    TNamedMutex a, b, c;
    // a is first and holds the marker unshared, so b's Create blocks in its thread; the 50 ms
    // sleep gives b time to start waiting before a shares.
    ASSERT_FALSE(a.Create("M"));
    // b cannot be first while a holds the marker, and it takes its turn after a shares.
    std::thread late([&] { EXPECT_TRUE(b.Create("M")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.Share();
    late.join();
    // b came in after a, so it holds the marker without having been first.
    EXPECT_TRUE(b.Held());
    a.Close();
    EXPECT_TRUE(c.Create("M"));  // b still holds it
    b.Close();
    c.Close();
    EXPECT_FALSE(c.Create("M"));  // the last holder left: a new first module
}

namespace {

// Resolved with realpath so it compares equal to the module path the built program writes in its
// start and stop lines.
const std::string ZEL_MODULE = RealPath(std::string(ZEL_BIN_DIR) + "/ZEL");
const std::string ZEL_START = "\r\nstart:" + ZEL_MODULE + "\r\n";
const std::string ZEL_STOP = "stop:" + ZEL_MODULE + "\r\n";

}  // namespace

TEST_F(LogBookFile, TheProgramRotatesWhenFirstAndWritesStartAndStop)
{
    const std::string log = Path("zel.log");
    PlantOldFiles(log);
    // The child gets FDir as TMPDIR and finds no LOGMTX holder, so it is the first module. The old
    // log moves to .bak0, and the new log starts with the program's start line and ends with its
    // stop line.
    ASSERT_EQ(RunProgram(ZEL_MODULE, {"/l", log}, FDir), 0);
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind(ZEL_START, 0), 0u) << text;
    ASSERT_GE(text.size(), ZEL_STOP.size());
    EXPECT_EQ(text.substr(text.size() - ZEL_STOP.size()), ZEL_STOP) << text;
    EXPECT_EQ(text.find("old log"), std::string::npos);
    ExpectRotated(log);
}

TEST_F(LogBookFile, TheProgramAppendsWhileAnotherModuleRuns)
{
    const std::string log = UserLog();
    PlantOldFiles(log);
    TNamedMutex first;
    // LOGMTX held and shared here is seen by the child as well, so the child appends after the old
    // log. UserLog is the child's default log because both processes share the effective user and
    // TMPDIR.
    ASSERT_FALSE(first.Create("LOGMTX"));
    first.Share();
    ASSERT_EQ(RunProgram(ZEL_MODULE, {"/l"}, FDir), 0);  // the default path, in the child's TMPDIR
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("old log\r\n" + ZEL_START, 0), 0u) << text;
    EXPECT_NE(text.find(ZEL_STOP), std::string::npos) << text;
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, TheProgramWithoutTheSwitchTouchesNoFile)
{
    const std::string log = UserLog();
    PlantOldFiles(log);
    // /lib/x is no log switch, so the program neither writes to the default log nor rotates it.
    ASSERT_EQ(RunProgram(ZEL_MODULE, {"/lib/x"}, FDir), 0);
    EXPECT_EQ(ReadFile(log), "old log\r\n");
    ExpectNotRotated(log);
}

TEST_F(LogBookFile, ALogPathThatIsAPipeWithoutReaderDoesNotHoldTheProgram)
{
    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it. Had the program waited, RunProgram
    // would have returned -1 at the 10 s bound, so exit code 0 shows it went on.
    EXPECT_EQ(RunProgram(ZEL_MODULE, {"/l", pipe}, FDir, 10000), 0);
}

TEST_F(LogBookFile, PlantedPipesAndLinksNeitherHoldNorRedirectTheProgram)
{
    // Anyone may plant these in a shared temporary folder; the user's own folder gets them
    // too, to show that even there nothing but a regular file is taken.
    const std::string victim = Path("victim");
    WriteFile(victim, "keep me");
    std::vector<std::string> places;
    // The same three names in FDir and in the user's folder: places 0 to 2 and 3 to 5.
    for (const std::string& folder : {FDir, UserFolder()})
        for (const char* name : {"LOGMTX.gate", "LOGMTX.lock", "LOGBOOK.txt"})
            places.push_back(folder + "/" + name);
    // In the first round every place is a FIFO, in the second a link to victim. In both rounds the
    // program must end within 15 s, and victim must keep its text.
    for (bool pipe : {true, false}) {
        for (const std::string& place : places)
            ASSERT_EQ(pipe ? ::mkfifo(place.c_str(), 0666) : ::symlink(victim.c_str(), place.c_str()), 0);
        EXPECT_EQ(RunProgram(ZEL_MODULE, {"/l"}, FDir, 15000), 0) << (pipe ? "pipes" : "links");
        EXPECT_EQ(ReadFile(victim), "keep me");
        for (const std::string& place : places)
            std::filesystem::remove(place);
    }
    // Each place alone, in this process: the module starts, without a log.
    for (size_t i = 3; i < places.size(); ++i) {
        SCOPED_TRACE(places[i]);
        std::filesystem::remove(places[i]);
        ASSERT_EQ(::mkfifo(places[i].c_str(), 0600), 0);
        OpenLogBook({"/l"});
        LogWriteLine("line");
        CloseLogBook();
        EXPECT_FALSE(FileThere(LogBackupName(UserLog(), 0)));
        std::filesystem::remove(places[i]);
        std::filesystem::remove(UserLog());
    }
}

TEST_F(LogBookFile, EachUserHasALogOfItsOwn)
{
    // Mode 01777 lets the second user make its own zel-6000 folder here, while the sticky bit
    // keeps each user's entries from removal by others.
    ASSERT_EQ(::chmod(FDir.c_str(), 01777), 0);  // a shared temporary folder
    OpenLogBook({"/l"});
    LogWriteLine("first user");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child drops the log file it inherited through the fork before it changes user, so
        // its lines go only where its own log book opens.
        LogCloseFile();
        // The group is changed first, while the process still has the privilege to do so. A
        // failure exits with 2, which fails the parent's check.
        if (::setresgid(6000, 6000, 6000) != 0 || ::setresuid(6000, 6000, 6000) != 0)
            ::_exit(2);
        OpenLogBook({"/l"});
        LogWriteLine("second user");
        CloseLogBook();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseLogBook();
    // The second user's log lies in zel-6000 and holds only its own lines. The first user's log,
    // still open during the child's run, holds only the first user's.
    EXPECT_EQ(ReadFile(Path("zel-6000/LOGBOOK.txt")), START + "second user\r\n" + STOP);
    EXPECT_FALSE(FileThere(Path("zel-6000/LOGBOOK.bak0"))) << "nothing of the first user's log";
    EXPECT_EQ(ReadFile(UserLog()), START + "first user\r\n" + STOP);
}

TEST_F(LogBookFile, RotationOnAFullDiskLosesNothing)
{
    const std::string small = Path("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    // Mounting needs privilege. The 128 KiB tmpfs holds the old files (110000 bytes in all), and
    // the filler takes the rest, so no file can be copied during rotation.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k"), 0);
    const std::string log = small + "/run.log";
    const std::string oldLog(50000, 'L'), oldBak0(40000, '0'), oldBak1(20000, '1');
    WriteFile(log, oldLog);
    WriteFile(LogBackupName(log, 0), oldBak0);
    WriteFile(LogBackupName(log, 1), oldBak1);
    WriteFile(small + "/filler", std::string(128 * 1024, 'f'));  // fills what is left
    OpenLogBook({"/l", log});
    CloseLogBook();
    // Each file moved up one number with its content whole, and no .bak2.old is left behind.
    EXPECT_EQ(ReadFile(LogBackupName(log, 0)), oldLog);
    EXPECT_EQ(ReadFile(LogBackupName(log, 1)), oldBak0);
    EXPECT_EQ(ReadFile(LogBackupName(log, 2)), oldBak1);
    EXPECT_FALSE(FileThere(LogBackupName(log, 2) + ".old"));
    ::umount2(small.c_str(), MNT_DETACH);
}

TEST_F(LogBookFile, AFailedRotationLeavesEveryFileAsItWas)
{
    const std::string log = Path("run.log");
    PlantOldFiles(log);
    WriteFile(LogBackupName(log, 2), "old bak2\r\n");
    // The log is a mount point here, so it cannot be renamed: the last step fails.
    const std::string other = Path("other");
    WriteFile(other, "");
    // Binding the log onto itself makes it a mount point, which rename refuses.
    ASSERT_EQ(::mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr), 0);
    // RotateLogFiles reports the failure, and every earlier step is undone: .bak2 keeps its text
    // and no .bak2.old stays.
    EXPECT_FALSE(RotateLogFiles(log));
    EXPECT_EQ(ReadFile(LogBackupName(log, 2)), "old bak2\r\n");
    EXPECT_EQ(ReadFile(LogBackupName(log, 1)), "old bak1\r\n");
    EXPECT_EQ(ReadFile(LogBackupName(log, 0)), "old bak0\r\n");
    EXPECT_FALSE(FileThere(LogBackupName(log, 2) + ".old"));
    // The module then appends to the log as it is.
    OpenLogBook({"/l", log});
    CloseLogBook();
    EXPECT_EQ(ReadFile(log), "old log\r\n" + START + STOP);
    EXPECT_EQ(ReadFile(LogBackupName(log, 0)), "old bak0\r\n");
    ::umount2(log.c_str(), MNT_DETACH);
}

TEST_F(LogBookFile, TheNewLogKeepsTheOldOnesOwnerAndModeSoItsOwnerCanStillAppend)
{
    constexpr uid_t OWNER = 12345;
    constexpr gid_t GROUP = 12346;
    // mkdtemp made FDir 0700; 0755 lets the other user reach the log inside.
    ASSERT_EQ(::chmod(FDir.c_str(), 0755), 0);  // the owner of the log reaches it
    const std::string log = Path("run.log");
    PlantOldFiles(log);
    ASSERT_EQ(::chown(log.c_str(), OWNER, GROUP), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0620), 0);
    // The rotation replaces the log with a new file, which must take the old log's owner, group
    // and mode 0620.
    OpenLogBook({"/l", log});
    CloseLogBook();
    ExpectRotated(log);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OWNER);
    EXPECT_EQ(st.st_gid, GROUP);
    EXPECT_EQ(st.st_mode & 07777, 0620u);

    // A program of that owner goes on appending to the new log.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Group first, then user, as in the other child. Exit code 0 means the whole line was
        // appended.
        if (::setresgid(GROUP, GROUP, GROUP) != 0 || ::setresuid(OWNER, OWNER, OWNER) != 0)
            ::_exit(2);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        static const char line[] = "owner's line\r\n";
        ::_exit(fd >= 0 && ::write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The new log holds this module's start and stop lines, followed by the owner's line.
    EXPECT_EQ(ReadFile(log), START + STOP + "owner's line\r\n");
}
