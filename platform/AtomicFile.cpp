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

constexpr int MAX_LINKS = 40;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path finally names: symbolic links are followed (also one whose target does
// not exist yet); false with errno ELOOP for a cycle.
bool ResolveLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        link.resize(static_cast<size_t>(n));
        target = !link.empty() && link[0] == '/' ? link : FolderOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

bool WriteAll(int fd, std::string_view data, off_t offset)
{
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += n;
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

// The file keeps its inode, and with it its owner, group, mode and other names.
TReplaceResult WriteInPlace(const std::string& target, std::string_view content)
{
    TFd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return TReplaceResult::CannotCreate;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return TReplaceResult::CannotCreate;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return TReplaceResult::CannotReplace;
    }
    // Reserving the space first makes a full disk fail before the old content is touched.
    const int reserved = ::fallocate(fd.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size()));
    if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return TReplaceResult::WriteFailed;
    if (!WriteAll(fd.Get(), content, 0) || ::ftruncate(fd.Get(), static_cast<off_t>(content.size())) != 0
        || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0)
        return TReplaceResult::WriteFailed;
    return TReplaceResult::Ok;
}

// Writes the content to a temporary file that has the old file's owner, group and mode;
// CannotReplace when they cannot be given to it.
TReplaceResult WriteTemporary(const std::string& target, const struct stat* old, std::string_view content,
                              std::string& tempPath)
{
    TFd fd = CreateTemporary(target, tempPath);
    if (!fd.Valid())
        return TReplaceResult::CannotCreate;
    TReplaceResult result = TReplaceResult::Ok;
    if (old && !TakeOwnerAndMode(fd.Get(), *old))
        result = TReplaceResult::CannotReplace;
    if (result == TReplaceResult::Ok
        && (!WriteAll(fd.Get(), content, 0) || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0))
        result = TReplaceResult::WriteFailed;
    if (result != TReplaceResult::Ok) {
        const int saved = errno;
        ::unlink(tempPath.c_str());
        errno = saved;
    }
    return result;
}

TReplaceResult Replace(const std::string& path, std::string_view content)
{
    std::string target;
    if (path.empty()) {
        errno = ENOENT;
        return TReplaceResult::CannotCreate;
    }
    if (!ResolveLinks(path, target))
        return TReplaceResult::CannotCreate;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return TReplaceResult::CannotReplace;
    }
    // A rename would part a file with further names from them.
    if (exists && old.st_nlink > 1)
        return WriteInPlace(target, content);

    std::string tempPath;
    const TReplaceResult written = WriteTemporary(target, exists ? &old : nullptr, content, tempPath);
    if (written == TReplaceResult::WriteFailed)
        return written;
    if (written != TReplaceResult::Ok)  // no new file in the folder, or not with the old owner
        return exists ? WriteInPlace(target, content) : written;

    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tempPath.c_str());
        errno = saved;
        return TReplaceResult::CannotReplace;
    }
    // Make the rename itself durable; a folder that cannot be opened still holds the file.
    TFd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
        ::fsync(folder.Get());
    return TReplaceResult::Ok;
}

}  // namespace

bool TakeOwnerAndMode(int fd, const struct stat& old)
{
    struct stat fresh {};
    const bool sameOwner = ::fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid;
    const bool owner = sameOwner || ::fchown(fd, old.st_uid, old.st_gid) == 0;
    const int ownerError = errno;
    // Set-id bits go only with the owner and group they were given for.
    if (::fchmod(fd, old.st_mode & (owner ? 07777 : 01777)) != 0)
        return false;
    errno = ownerError;
    return owner;
}

TReplaceResult ReplaceFileContent(const std::string& path, std::string_view content, int* error)
{
    const TReplaceResult result = Replace(path, content);
    if (error)
        *error = result == TReplaceResult::Ok ? 0 : errno;
    return result;
}

}  // namespace zel
