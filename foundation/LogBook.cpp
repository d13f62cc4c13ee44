#include "LogBook.h"

#include "WideString.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace zel {

namespace {

constexpr int kNoFile = -2;     // nothing opened
constexpr int kFailedOpen = -1; // the open failed; writes fail silently

std::atomic<int> gLogFile{kNoFile};

}  // namespace

void LogOpenFile(const std::string& path)
{
    // O_APPEND makes each write land whole at the current end of the file, also against
    // other threads and processes appending to the same file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0644);
    const int old = gLogFile.exchange(fd < 0 ? kFailedOpen : fd);
    if (old >= 0)
        ::close(old);
}

void LogCloseFile()
{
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
    const int fd = gLogFile.load();
    if (fd == kNoFile)
        return;
    std::vector<char> bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        if (low == 0)
            break;
        bytes.push_back(low);
    }
    if (fd < 0 || bytes.empty())
        return;
    ssize_t r;
    do {
        r = ::write(fd, bytes.data(), bytes.size());
    } while (r < 0 && errno == EINTR);
}

void LogWriteLine(std::u16string_view text)
{
    std::u16string line(text);
    line += u"\r\n";
    LogWrite(line);
}

void LogWrite(std::string_view text)
{
    LogWrite(Utf8ToUtf16(text));
}

void LogWriteLine(std::string_view text)
{
    LogWriteLine(Utf8ToUtf16(text));
}

}  // namespace zel
