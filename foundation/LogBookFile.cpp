// The file half of the log book: the switch, LOGMTX, rotation, start and stop lines.
#include "foundation/LogBook.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/StdPasBib.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace zel {

const char* const DefaultLogPath = "%temp%/LOGBOOK.txt";

namespace {

std::mutex gStartLock;
int gStartCount = 0;
// Kept after the end step by a module that found the marker held: it marks "a module of
// the system is running" until the process ends.
TNamedMutex gLogMutex;

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Failures leave those backups as they were; the next step runs regardless.
void CopyOver(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::remove(to, ec);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

void Rotate(const std::string& path)
{
    const std::string bak0 = LogBackupName(path, 0);
    const std::string bak1 = LogBackupName(path, 1);
    const std::string bak2 = LogBackupName(path, 2);
    if (FileExists(bak1))
        CopyOver(bak1, bak2);
    if (FileExists(bak0))
        CopyOver(bak0, bak1);
    if (FileExists(path))
        CopyOver(path, bak0);
}

void CreateAnew(const std::string& path)
{
    // Not waiting for a reader, should the path name a pipe.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

std::string LogBackupName(const std::string& path, int n)
{
    const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    const std::string stem = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
    return stem + ".bak" + std::to_string(n);
}

void OpenLogBook(const std::vector<std::string>& args)
{
    const bool existed = gLogMutex.Create("LOGMTX");
    LogCloseFile();
    std::string value;
    if (GetCmdLineParam(args, "/l", false, value)) {
        std::string path = value.empty() ? std::string(DefaultLogPath) : UnquoteStr(value, '"');
        path = ExpandEnvVars(path, true);
        if (!existed) {
            Rotate(path);
            CreateAnew(path);
        }
        LogOpenFile(path);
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
