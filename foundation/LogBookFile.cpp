// The file half of the log book: the switch, LOGMTX, rotation, start and stop lines.
#include "foundation/LogBook.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/StdPasBib.h"
#include "platform/AtomicFile.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/UserFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace zel {

namespace {

std::mutex gStartLock;
int gStartCount = 0;
// Kept after the end step by a module that found the marker held: it marks "a module of
// the system is running" until the process ends.
TNamedMutex gLogMutex;

enum class TKind { None, File, Other };

TKind KindOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return TKind::None;
    return S_ISREG(st.st_mode) ? TKind::File : TKind::Other;
}

// The file a log path finally names, so that a log reached through a link is rotated where
// it lies and the link stays.
std::string ResolveLinks(const std::string& path)
{
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

std::string DefaultLogPath()
{
    const std::string folder = UserRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/LOGBOOK.txt";
}

std::string LogBackupName(const std::string& path, int n)
{
    const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    const std::string stem = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
    return stem + ".bak" + std::to_string(n);
}

bool RotateLogFiles(const std::string& path)
{
    // Something other than a file at the log's place (a device, a pipe) is never moved.
    if (KindOf(path) == TKind::Other)
        return false;
    const std::string bak0 = LogBackupName(path, 0);
    const std::string bak1 = LogBackupName(path, 1);
    const std::string bak2 = LogBackupName(path, 2);
    std::vector<std::pair<std::string, std::string>> done;
    auto move = [&done](const std::string& from, const std::string& to) {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return false;
        done.emplace_back(from, to);
        return true;
    };
    auto undo = [&done] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            ::rename(it->second.c_str(), it->first.c_str());
        return false;
    };

    // The oldest backup is set aside, not deleted, until the rotation stands. Only files are
    // moved: a folder in a backup's place stops the rotation.
    const std::string parked = bak2 + ".old";
    bool hasParked = false;
    if (KindOf(bak1) == TKind::File) {
        const TKind old = KindOf(bak2);
        if (old == TKind::Other || (old == TKind::File && !(hasParked = move(bak2, parked))))
            return undo();
        if (!move(bak1, bak2))
            return undo();
    }
    if (KindOf(bak0) == TKind::File && !move(bak0, bak1))
        return undo();
    // The new log is the old one's successor: whoever could append to the old one can
    // append to it, as far as this process may give it the old owner and mode.
    struct stat old {};
    const bool hadLog = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (hadLog && !move(path, bak0))
        return undo();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return undo();
    if (hadLog)
        TakeOwnerAndMode(fd, old);
    ::close(fd);
    if (hasParked)
        ::unlink(parked.c_str());
    return true;
}

void OpenLogBook(const std::vector<std::string>& args)
{
    const bool existed = gLogMutex.Create("LOGMTX");
    LogCloseFile();
    std::string value;
    if (GetCmdLineParam(args, "/l", false, value)) {
        // The default log lies in the user's private folder, where no link or other file
        // can be planted; a path the user gives is taken as it is.
        const bool byDefault = value.empty();
        std::string path = byDefault ? DefaultLogPath() : ResolveLinks(ExpandEnvVars(UnquoteStr(value, '"'), true));
        if (!path.empty()) {
            if (!existed)
                RotateLogFiles(path);
            LogOpenFile(path, byDefault);
        }
    }
    // Rotation is done: modules that start from now on may join and append.
    gLogMutex.Share();
    LogWriteLine("\r\nstart:" + ThisModuleFile());
}

void OpenLogBook()
{
    OpenLogBook(ProcessArguments());
}

void CloseLogBook()
{
    if (!gLogMutex.Existed())
        gLogMutex.Close();
    LogWriteLine("stop:" + ThisModuleFile());
    LogCloseFile();
}

void LogBookStart(int argc, char** argv)
{
    std::lock_guard<std::mutex> lock(gStartLock);
    if (gStartCount++ == 0)
        OpenLogBook(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)));
}

void LogBookStart()
{
    std::lock_guard<std::mutex> lock(gStartLock);
    if (gStartCount++ == 0)
        OpenLogBook();
}

void LogBookEnd()
{
    std::lock_guard<std::mutex> lock(gStartLock);
    if (gStartCount > 0 && --gStartCount == 0)
        CloseLogBook();
}

}  // namespace zel
