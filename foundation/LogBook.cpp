#include "foundation/LogBook.h"

#include "platform/UserFolder.h"
#include "platform/WideString.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zel {

namespace {

constexpr int kNoFile = -2;      // nothing opened
constexpr int kFailedOpen = -1;  // the open failed; writes fail silently

std::atomic<int> gLogFile{kNoFile};
// Writers share it, so they never wait for one another; opening and closing take it alone,
// so a descriptor is never closed (and its number reused by another file) under a write.
std::shared_mutex gFileLock;

// The low byte of each unit up to the first unit whose low byte is 0.
void AppendLowBytes(std::u16string_view text, std::vector<char>& bytes)
{
    for (char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        if (low == 0)
            break;
        bytes.push_back(low);
    }
}

// One write at the end of the file (O_APPEND), so a piece never splits or overwrites another.
void WriteBytes(std::u16string_view text, bool lineEnd)
{
    if (gLogFile.load() == kNoFile)
        return;
    std::vector<char> bytes;
    bytes.reserve(text.size() + 2);
    AppendLowBytes(text, bytes);
    if (lineEnd) {
        bytes.push_back('\r');
        bytes.push_back('\n');
    }
    if (bytes.empty())
        return;
    std::shared_lock lock(gFileLock);
    const int fd = gLogFile.load();
    if (fd < 0)
        return;
    ssize_t r;
    do {
        r = ::write(fd, bytes.data(), bytes.size());
    } while (r < 0 && errno == EINTR);
}

}  // namespace

void LogOpenFile(const std::string& path, bool regularOnly)
{
    // O_APPEND makes each write land whole at the current end of the file, also against
    // other threads and processes appending to the same file. The open does not wait: a
    // path naming a pipe that nobody reads fails at once instead of holding the start.
    constexpr int flags = O_WRONLY | O_CREAT | O_APPEND | O_DSYNC;
    int fd;
    if (regularOnly) {
        fd = OpenRegularFile(path, flags, 0644);
    } else {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    std::unique_lock lock(gFileLock);
    const int old = gLogFile.exchange(fd < 0 ? kFailedOpen : fd);
    if (old >= 0)
        ::close(old);
}

void LogCloseFile()
{
    std::unique_lock lock(gFileLock);
    const int old = gLogFile.exchange(kNoFile);
    if (old >= 0)
        ::close(old);
}

bool LogIsOpen()
{
    return gLogFile.load() != kNoFile;
}

void LogWrite(std::u16string_view text)
{
    WriteBytes(text, false);
}

// The line end is written also when a unit ends the text early, so the next line starts on
// a line of its own.
void LogWriteLine(std::u16string_view text)
{
    WriteBytes(text, true);
}

void LogWrite(std::string_view text)
{
    if (LogIsOpen())
        LogWrite(Utf8ToUtf16(text));
}

void LogWriteLine(std::string_view text)
{
    if (LogIsOpen())
        LogWriteLine(Utf8ToUtf16(text));
}

void TLogBookReport::operator()(const char* what) const
{
    LogWriteLine(std::string(Scope) + Name + Separator + what);
}

}  // namespace zel
