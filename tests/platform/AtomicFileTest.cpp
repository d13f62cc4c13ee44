// Replacing data files: links, owners, modes, hard links, a folder that takes no new file,
// a full disk and things that are not files at the path.
#include "platform/AtomicFile.h"
#include "tests/foundation/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace zel;
using namespace zeltest;

namespace {

// These are numeric ids that chown and setresuid accept without any passwd entry. The chown,
// setresuid and mount calls in these tests need root privileges.
constexpr uid_t kOtherUid = 4321;
constexpr gid_t kOtherGid = 4322;
constexpr uid_t kUserUid = 6000;  // a plain user, member of kOtherGid only

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symbolic link reports itself rather than its target. If lstat fails, the zeroed
// struct is returned.
struct stat StatOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Runs body as the plain user in a child process; the child's exit code is body's result.
int AsPlainUser(const std::function<int()>& body)
{
    // Forking keeps the dropped credentials in the child only. Groups and gid are set first
    // because after setresuid the child may no longer change them. Exit 100 means the switch
    // failed and 101 means the child did not exit normally, both apart from body's 0 and 1.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kOtherGid};
        if (::setgroups(1, groups) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0
            || ::setresuid(kUserUid, kUserUid, kUserUid) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

class AtomicFile : public ::testing::Test {
protected:
    // Makes the test folder world-writable so the plain user can create files directly in it.
    AtomicFile() { ::chmod(Dir.Path().c_str(), 0777); }
    TTempDir Dir;
};

}  // namespace

TEST_F(AtomicFile, NewAndReplacedFilesAreWholeWithNothingLeftBehind)
{
    const std::string path = Dir / "data.ini";
    ASSERT_EQ(ReplaceFileContent(path, "first"), TReplaceResult::Ok);
    EXPECT_EQ(Read(path), "first");
    ::chmod(path.c_str(), 0640);
    const ino_t before = StatOf(path).st_ino;
    ASSERT_EQ(ReplaceFileContent(path, "second, longer"), TReplaceResult::Ok);
    EXPECT_EQ(Read(path), "second, longer");
    // A new inode shows the content came in by rename. Mode 0640 is still carried over, and the
    // folder holds one entry, so no temporary file remains.
    EXPECT_NE(StatOf(path).st_ino, before) << "replaced by a rename";
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

TEST_F(AtomicFile, SymbolicLinksAreWrittenThrough)
{
    ASSERT_EQ(::mkdir((Dir / "real").c_str(), 0777), 0);
    Dir.Write("real/data.ini", "old");
    // relative holds a target relative to its own folder, and chain points at relative, so writing
    // chain has to follow two links. The links stay links, and the real file gets the content.
    ASSERT_EQ(::symlink("real/data.ini", (Dir / "relative").c_str()), 0);
    ASSERT_EQ(::symlink((Dir / "relative").c_str(), (Dir / "chain").c_str()), 0);
    ASSERT_EQ(::symlink("real/later.ini", (Dir / "dangling").c_str()), 0);

    ASSERT_EQ(ReplaceFileContent(Dir / "chain", "new"), TReplaceResult::Ok);
    EXPECT_TRUE(S_ISLNK(StatOf(Dir / "chain").st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(Dir / "relative").st_mode));
    EXPECT_EQ(Read(Dir / "real/data.ini"), "new");

    // A dangling link gets its missing target created.
    ASSERT_EQ(ReplaceFileContent(Dir / "dangling", "made"), TReplaceResult::Ok);
    EXPECT_TRUE(S_ISLNK(StatOf(Dir / "dangling").st_mode));
    EXPECT_EQ(Read(Dir / "real/later.ini"), "made");

    ASSERT_EQ(::symlink("loop", (Dir / "loop").c_str()), 0);
    // A link to itself cannot be followed to a file, so any result but Ok is accepted.
    EXPECT_NE(ReplaceFileContent(Dir / "loop", "x"), TReplaceResult::Ok);
}

TEST_F(AtomicFile, OwnerGroupModeAndHardLinksAreKept)
{
    const std::string path = Dir / "rights.acl";
    Dir.Write("rights.acl", "old");
    ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    // Run as root, the replacement keeps the owner, the group and mode 0664.
    ASSERT_EQ(ReplaceFileContent(path, "by root"), TReplaceResult::Ok);
    EXPECT_EQ(StatOf(path).st_uid, kOtherUid);
    EXPECT_EQ(StatOf(path).st_gid, kOtherGid);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0664u);

    // Another member of the file's group saves it: the owner cannot be given away by a
    // plain user, so the file is written in place and stays the owner's.
    EXPECT_EQ(AsPlainUser([&] { return ReplaceFileContent(path, "by a group member") == TReplaceResult::Ok ? 0 : 1; }),
              0);
    EXPECT_EQ(Read(path), "by a group member");
    EXPECT_EQ(StatOf(path).st_uid, kOtherUid);
    EXPECT_EQ(StatOf(path).st_gid, kOtherGid);
    EXPECT_EQ(AsPlainUser([&] { return ReplaceFileContent(path, "again") == TReplaceResult::Ok ? 0 : 1; }), 0)
        << "the owner can still write it";

    ASSERT_EQ(::link(path.c_str(), (Dir / "second-name").c_str()), 0);
    // The second name sees the new content and the folder still has two entries, so the shared
    // inode was written rather than replaced.
    ASSERT_EQ(ReplaceFileContent(path, "shared"), TReplaceResult::Ok);
    EXPECT_EQ(Read(Dir / "second-name"), "shared");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 2);
}

TEST_F(AtomicFile, AWritableFileInAFolderThatTakesNoNewFile)
{
    ASSERT_EQ(::mkdir((Dir / "locked").c_str(), 0755), 0);
    Dir.Write("locked/settings.ini", "a long old content that is longer");
    ::chmod((Dir / "locked/settings.ini").c_str(), 0666);
    // The locked folder is root's and 0755, so the plain user cannot create files there but may
    // write the 0666 file. Reading back "new" shows the longer old content was cut off, not left
    // as a tail.
    EXPECT_EQ(AsPlainUser(
                  [&] { return ReplaceFileContent(Dir / "locked/settings.ini", "new") == TReplaceResult::Ok ? 0 : 1; }),
              0);
    EXPECT_EQ(Read(Dir / "locked/settings.ini"), "new");
    EXPECT_EQ(
        AsPlainUser([&] { return ReplaceFileContent(Dir / "locked/other.ini", "new") == TReplaceResult::Ok ? 0 : 1; }),
        1)
        << "a new file cannot be made there";
}

TEST_F(AtomicFile, AFullDiskKeepsTheOldContent)
{
    // A small file system of its own (the test runs in a private mount namespace).
    ASSERT_EQ(::mkdir((Dir / "small").c_str(), 0777), 0);
    // The mount has 64k of room: 20000 bytes fit and 70000 do not. Comparing with == keeps a
    // failing check from printing both long strings.
    ASSERT_EQ(::mount("tmpfs", (Dir / "small").c_str(), "tmpfs", 0, "size=64k"), 0);
    const std::string path = Dir / "small/data.ini";
    ASSERT_EQ(ReplaceFileContent(path, std::string(20000, 'o')), TReplaceResult::Ok);
    const std::string big(70000, 'n');
    EXPECT_EQ(ReplaceFileContent(path, big), TReplaceResult::WriteFailed);
    EXPECT_TRUE(Read(path) == std::string(20000, 'o'));
    // In place (a second name forces it) the same: the space is reserved before writing.
    ASSERT_EQ(::link(path.c_str(), (Dir / "small/alias").c_str()), 0);
    EXPECT_EQ(ReplaceFileContent(path, big), TReplaceResult::WriteFailed);
    EXPECT_TRUE(Read(path) == std::string(20000, 'o'));
    // Only data.ini and alias remain, so the failed writes left no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / "small"), {}), 2);
    ::umount2((Dir / "small").c_str(), MNT_DETACH);
}

TEST_F(AtomicFile, WhatIsNoFileIsRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkfifo((Dir / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("pipe", (Dir / "to-pipe").c_str()), 0);
    ASSERT_EQ(::mkdir((Dir / "folder").c_str(), 0777), 0);
    // A FIFO, a link to it and a folder each give CannotReplace and a nonzero error through the
    // out parameter. The pipe itself is left a FIFO.
    for (const char* name : {"pipe", "to-pipe", "folder"}) {
        int error = 0;
        EXPECT_EQ(ReplaceFileContent(Dir / name, "x", &error), TReplaceResult::CannotReplace) << name;
        EXPECT_NE(error, 0);
    }
    EXPECT_TRUE(S_ISFIFO(StatOf(Dir / "pipe").st_mode));
    // An empty path and a path inside a missing folder both fail as CannotCreate.
    EXPECT_EQ(ReplaceFileContent("", "x"), TReplaceResult::CannotCreate);
    EXPECT_EQ(ReplaceFileContent(Dir / "no/such/folder", "x"), TReplaceResult::CannotCreate);
}
