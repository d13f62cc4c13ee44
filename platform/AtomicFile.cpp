#include "platform/AtomicFile.h"

#include "platform/Fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace zel {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A temporary file beside the target, created exclusively so that no other file is reused.
// Its name is short and of its own, so that a target name near the file system's limit
// still leaves room for it.
TFd CreateTemporary(const std::string& path, std::string& tempPath)
{
    const std::string folder = FolderOf(path);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "/.zel%012llx.tmp",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        tempPath = (folder == "/" ? std::string() : folder) + name;
        TFd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Valid() || errno != EEXIST)
            return fd;
    }
    return TFd();
}

}  // namespace

TReplaceResult ReplaceFileContent(const std::string& path, std::string_view content, int* error)
{
    auto fail = [error](TReplaceResult result) {
        if (error)
            *error = errno;
        return result;
    };
    std::string tempPath;
    TFd fd = CreateTemporary(path, tempPath);
    if (!fd.Valid())
        return fail(TReplaceResult::CannotCreate);

    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.Get(), old.st_mode & 07777);

    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
        const TReplaceResult result = fail(TReplaceResult::WriteFailed);
        ::unlink(tempPath.c_str());
        return result;
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const TReplaceResult result = fail(TReplaceResult::CannotReplace);
        ::unlink(tempPath.c_str());
        return result;
    }
    // Make the rename itself durable; a folder that cannot be opened still holds the file.
    TFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
        ::fsync(folder.Get());
    if (error)
        *error = 0;
    return TReplaceResult::Ok;
}

}  // namespace zel
