/*
 * Open creates a nonblocking inotify instance, watches the given folder, then walks its subtree,
 * keeping the folder of each watch descriptor in FDirs. Wait polls a cancel descriptor and the
 * inotify descriptor. ReadEvents drains every queued event, turns the events into chFileName and
 * chDirName bits, and watches folders that appear later. FFailed is set when the top watch goes or
 * a read fails, and it ends every later Wait.
 */
#include "platform/DirWatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace zel {

namespace {

constexpr uint32_t NAME_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// IN_ONLYDIR makes adding a watch fail for anything but a folder; IN_DONT_FOLLOW keeps a symbolic
// link from being watched as its target.
constexpr uint32_t WATCH_MASK = NAME_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

bool TDirWatch::Open(const std::string& path)
{
    FInotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!FInotify.Valid())
        return false;
    FTop = ::inotify_add_watch(FInotify.Get(), path.c_str(), WATCH_MASK);
    if (FTop < 0) {
        // errno is saved around Reset, so the caller sees why the watch could not be added.
        const int err = errno;
        FInotify.Reset();
        errno = err;
        return false;
    }
    FDirs.clear();
    FFailed = false;
    FDirs[FTop] = path;
    WatchSubfolders(path);
    return true;
}

// Watches the folders below dir (dir itself is watched), without following links; a
// folder reached twice (bind mounts) is walked once, since it gets the same watch again.
void TDirWatch::WatchSubfolders(const std::string& dir)
{
    std::vector<std::string> pending{dir};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        DIR* d = ::opendir(current.c_str());
        if (!d)
            continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string sub = current + "/" + name;
            bool isDir = e->d_type == DT_DIR;
            // Some file systems report DT_UNKNOWN; lstat then decides without following a link, so
            // a link to a folder is not walked.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDir = ::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir && Watch(sub))
                pending.push_back(sub);
        }
        ::closedir(d);
    }
}

// True when the folder got a watch it did not have before.
bool TDirWatch::Watch(const std::string& dir)
{
    const int wd = ::inotify_add_watch(FInotify.Get(), dir.c_str(), WATCH_MASK);
    // inotify gives a folder that is already watched its old descriptor, so emplace fails and the
    // walk stops there. A failed add, such as a full watch limit, skips that subtree without a
    // report.
    return wd >= 0 && FDirs.emplace(wd, dir).second;
}

unsigned TDirWatch::ReadEvents()
{
    unsigned changes = 0;
    // One read returns only whole events, each a header plus ev->len bytes of padded name.
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(FInotify.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the queue is drained and what was gathered is returned. End of file or
        // another error marks the watch failed.
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                FFailed = true;
            return changes;
        }
        for (ssize_t pos = 0; pos < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Events were lost, so both kinds are reported.
            if (ev->mask & IN_Q_OVERFLOW) {
                changes |= chFileName | chDirName;
                continue;
            }
            // A watch ends when its folder is deleted or unmounted. Erasing it keeps FDirs from
            // naming a folder that is gone; losing the top folder fails the watch.
            if (ev->mask & IN_IGNORED) {
                FDirs.erase(ev->wd);
                if (ev->wd == FTop)
                    FFailed = true;
                continue;
            }
            if (!(ev->mask & NAME_EVENTS))
                continue;
            // A folder event anywhere in the subtree counts. A new folder is watched at once and
            // walked, since folders may already have been made inside it before its watch existed.
            if (ev->mask & IN_ISDIR) {
                changes |= chDirName;
                const auto dir = FDirs.find(ev->wd);
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && dir != FDirs.end() && ev->len) {
                    const std::string sub = dir->second + "/" + ev->name;
                    if (Watch(sub))
                        WatchSubfolders(sub);
                }
            } else if (ev->wd == FTop) {
                changes |= chFileName;
            }
        }
    }
}

TDirWatch::TResult TDirWatch::Wait(int cancelFd, unsigned& changes)
{
    changes = 0;
    // Events that set no bit, such as IN_IGNORED for a subfolder, lead back to poll rather than
    // returning.
    while (!FFailed && FInotify.Valid()) {
        pollfd fds[2] = {{cancelFd, POLLIN, 0}, {FInotify.Get(), POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return TResult::Failed;
        }
        // The cancel descriptor is checked first, so a cancel wins over pending changes.
        if (fds[0].revents)
            return TResult::Cancelled;
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            return TResult::Failed;
        changes = ReadEvents();
        if (changes)
            return TResult::Changed;
    }
    return TResult::Failed;
}

}  // namespace zel
