#include "platform/NamedMutex.h"

#include "platform/Thread.h"
#include "platform/UserFolder.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace zel {

namespace {

// Another module may be rotating its files; that takes little time. Past this bound a
// starting module goes on without waiting longer.
constexpr int kGateWaitMs = 5000;
constexpr int kGateSliceMs = 5;

int OpenLockFile(const std::string& path)
{
    // Read-only is enough for flock. A link, pipe or device in place of the lock file is
    // refused at once instead of being followed or waited on.
    return OpenRegularFile(path, O_RDONLY | O_CREAT, 0600);
}

bool Flock(int fd, int op)
{
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool FlockWithin(int fd, int op, int ms)
{
    for (int waited = 0;; waited += kGateSliceMs) {
        if (Flock(fd, op | LOCK_NB))
            return true;
        if (errno != EWOULDBLOCK || waited >= ms)
            return false;
        SleepMs(kGateSliceMs);
    }
}

}  // namespace

bool TNamedMutex::Create(const std::string& name, const std::string& folder)
{
    Close();
    const std::string dir = folder.empty() ? UserRuntimeFolder() : folder;
    if (dir.empty()) {
        // Without a marker nobody can tell whether another module runs; acting as one that
        // does keeps this one from rotating files that another may be writing.
        FExisted = true;
        return FExisted;
    }
    const std::string base = dir + "/" + name;
    // Deciding "first or not" and the first holder's work happen under the gate, so no two
    // holders can both find the marker free.
    FGate.Reset(OpenLockFile(base + ".gate"));
    if (FGate.Valid() && !FlockWithin(FGate.Get(), LOCK_EX, kGateWaitMs))
        FGate.Reset();
    FLock.Reset(OpenLockFile(base + ".lock"));
    if (!FLock.Valid()) {
        FGate.Reset();
        FExisted = true;
        return FExisted;
    }
    if (Flock(FLock.Get(), LOCK_EX | LOCK_NB)) {
        FExisted = false;
        return FExisted;
    }
    FExisted = true;
    FlockWithin(FLock.Get(), LOCK_SH, FGate.Valid() ? 0 : kGateWaitMs);
    FGate.Reset();
    return FExisted;
}

void TNamedMutex::Share()
{
    if (FLock.Valid() && !FExisted)
        Flock(FLock.Get(), LOCK_SH);
    FGate.Reset();
}

void TNamedMutex::Close()
{
    FLock.Reset();
    FGate.Reset();
    FExisted = false;
}

}  // namespace zel
