/*
 * Gives one process a pids cgroup of its own and reads that group's counters. The constructor uses
 * FindHierarchy to find a cgroup v1 hierarchy with pids or else the cgroup2 hierarchy, mounting it
 * again under /tmp when its folder cannot be written. It then makes a child group with a unique
 * name, which must offer pids.max. Limit sets the cap and moves the process in, Current and
 * Refusals read the group's files, and the destructor moves the process back, removes the group
 * and unmounts what it mounted.
 */
#include "tests/common/TaskLimit.h"

#include "platform/Thread.h"
#include "tests/common/TestFiles.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zeltest {

namespace {

// Splits list at separator and compares whole words, so "rw,nosuid,pids" with ',' matches "pids"
// but not "pid".
bool HasWord(const std::string& list, const std::string& word, char separator)
{
    std::stringstream words(list);
    std::string w;
    while (std::getline(words, w, separator)) {
        if (w == word)
            return true;
    }
    return false;
}

struct TMount {
    std::string Folder;
    std::string Type;
    std::string Options;
};

// Each line of /proc/self/mounts starts "device folder type options"; a line with fewer fields
// fails the extraction and is skipped.
std::vector<TMount> CgroupMounts()
{
    std::vector<TMount> mounts;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        TMount m;
        std::string device;
        if (fields >> device >> m.Folder >> m.Type >> m.Options && (m.Type == "cgroup" || m.Type == "cgroup2"))
            mounts.push_back(m);
    }
    return mounts;
}

std::string NewGroupName()
{
    // The counter is shared by every call in the process and the pid tells processes apart, giving
    // for example "zel-tasks-4242-0" and then "zel-tasks-4242-1".
    static std::atomic<int> next{0};
    return "zel-tasks-" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

bool Reachable(const std::string& folder)
{
    // A hierarchy counts as usable only when its cgroup.procs can be written, which a private /sys
    // blocks.
    return ::access((folder + "/cgroup.procs").c_str(), W_OK) == 0;
}

}  // namespace

std::string TTaskLimit::FindHierarchy()
{
    // A test's private /sys hides the machine's cgroup mounts below it: the same hierarchy
    // is then mounted once more in a folder of this object's own.
    auto mountOwn = [this](const char* type, const char* options) {
        // mkdtemp replaces the XXXXXX in place, so folder holds the real path afterwards.
        char folder[] = "/tmp/zel-cgroup-XXXXXX";
        if (!::mkdtemp(folder))
            return std::string();
        if (::mount(type, folder, type, 0, options) != 0) {
            ::rmdir(folder);
            return std::string();
        }
        // Recorded so that the destructor unmounts and removes it.
        FOwnMount = folder;
        return FOwnMount;
    };
    const std::vector<TMount> mounts = CgroupMounts();
    for (const TMount& m : mounts) {
        // The first v1 hierarchy listing pids decides the result; when it has to be mounted and
        // that fails, the empty result ends the search.
        if (m.Type == "cgroup" && HasWord(m.Options, "pids", ','))
            return Reachable(m.Folder) ? m.Folder : mountOwn("cgroup", "pids");
    }
    for (const TMount& m : mounts) {
        if (m.Type != "cgroup2")
            continue;
        // There is one cgroup2 hierarchy, however often it is mounted.
        const std::string root = Reachable(m.Folder) ? m.Folder : mountOwn("cgroup2", nullptr);
        // Without pids among the root's available controllers no group below it could be limited.
        if (root.empty() || !HasWord(ReadFile(root + "/cgroup.controllers"), "pids", ' '))
            return std::string();
        // The groups below the root get the controller only when the root hands it on.
        WriteFile(root + "/cgroup.subtree_control", "+pids");
        return root;
    }
    return std::string();
}

TTaskLimit::TTaskLimit()
{
    const std::string parent = FindHierarchy();
    if (parent.empty()) {
        FWhy = "no pids cgroup on this machine";
        return;
    }
    const std::string folder = parent + "/" + NewGroupName();
    if (::mkdir(folder.c_str(), 0755) != 0) {
        FWhy = "cannot make " + folder + ": " + std::strerror(errno);
        return;
    }
    // pids.max appears only when the controller is on for the new group, which also catches a
    // failed subtree_control write.
    if (::access((folder + "/pids.max").c_str(), W_OK) != 0) {
        ::rmdir(folder.c_str());
        FWhy = folder + " has no pids.max";
        return;
    }
    FFolder = folder;
    FParent = parent;
}

TTaskLimit::~TTaskLimit()
{
    if (!FFolder.empty()) {
        // Signal 0 only checks that the process still exists; moving it to the parent empties the
        // group so rmdir can succeed.
        if (FPid > 0 && ::kill(FPid, 0) == 0)
            WriteFile(FParent + "/cgroup.procs", std::to_string(FPid));
        // The group goes once its last task has; ending threads take a moment.
        for (int i = 0; i < 500 && ::rmdir(FFolder.c_str()) != 0 && errno == EBUSY; ++i)
            zel::SleepMs(10);
    }
    if (!FOwnMount.empty()) {
        ::umount2(FOwnMount.c_str(), MNT_DETACH);
        ::rmdir(FOwnMount.c_str());
    }
}

bool TTaskLimit::Limit(pid_t pid, long max)
{
    // The cap is written before the move, so it already holds when the process joins; FPid is kept
    // even when the move then fails.
    if (FFolder.empty() || !WriteFile(FFolder + "/pids.max", std::to_string(max)))
        return false;
    FPid = pid;
    return WriteFile(FFolder + "/cgroup.procs", std::to_string(pid));
}

long TTaskLimit::Current() const
{
    const std::string text = ReadFile(FFolder + "/pids.current");
    // An empty read, from a missing file or a group never made, gives -1.
    return text.empty() ? -1 : std::stol(text);
}

long TTaskLimit::Refusals() const
{
    // pids.events holds "key count" lines; the count of the "max" line is returned, -1 when there
    // is none or the file is unreadable.
    std::stringstream events(ReadFile(FFolder + "/pids.events"));
    std::string key;
    long count = 0;
    while (events >> key >> count) {
        if (key == "max")
            return count;
    }
    return -1;
}

// substr(8) skips the "Threads:" label and stol skips the whitespace after it; -1 when the status
// file cannot be read.
long ThreadCount(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stol(line.substr(8));
    }
    return -1;
}

}  // namespace zeltest
