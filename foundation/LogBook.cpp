#include "foundation/LogBook.h"

#include "platform/UserFolder.h"
#include "platform/WideString.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace zel {

namespace {

constexpr int NO_FILE = -2;      // nothing opened
constexpr int FAILED_OPEN = -1;  // the open failed; writes fail silently

std::atomic<int> gLogFile{NO_FILE};
// Writers share it, so they never wait for one another; opening and closing take it alone,
// so a descriptor is never closed (and its number reused by another file) under a write.
std::shared_mutex gFileLock;

// One write at the end of the file (O_APPEND), so a piece never splits or overwrites another.
void WriteBytes(std::string_view text, bool lineEnd)
{
    if (gLogFile.load() == NO_FILE)
        return;
    text = text.substr(0, text.find('\0'));
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes.append(text);
    if (lineEnd)
        bytes.append("\r\n");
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

// A wide text is written in the system's 8-bit form, UTF-8, which turns no character into
// another: a character outside ASCII never yields a control byte or a NUL, so no text can
// break or cut a line on its way into the file.
void WriteWide(std::u16string_view text, bool lineEnd)
{
    if (gLogFile.load() == NO_FILE)
        return;
    WriteBytes(Utf16ToUtf8(text.substr(0, text.find(u'\0'))), lineEnd);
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
    const int old = gLogFile.exchange(fd < 0 ? FAILED_OPEN : fd);
    if (old >= 0)
        ::close(old);
}

void LogCloseFile()
{
    std::unique_lock lock(gFileLock);
    const int old = gLogFile.exchange(NO_FILE);
    if (old >= 0)
        ::close(old);
}

bool LogIsOpen()
{
    return gLogFile.load() != NO_FILE;
}

void LogWrite(std::u16string_view text)
{
    WriteWide(text, false);
}

// The line end is written also when a NUL ends the text early, so the next line starts on
// a line of its own.
void LogWriteLine(std::u16string_view text)
{
    WriteWide(text, true);
}

void LogWrite(std::string_view text)
{
    WriteBytes(text, false);
}

void LogWriteLine(std::string_view text)
{
    WriteBytes(text, true);
}

void TLogBookReport::operator()(const char* what) const
{
    LogWriteLine(std::string(Scope) + Name + Separator + what);
}

}  // namespace zel
