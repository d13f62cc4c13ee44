// A task limit for one process, as a service manager or a container sets one: a pids cgroup
// of its own that this object makes and removes again. It lives in the machine's pids
// hierarchy where one is mounted, else in a cgroup2 folder with the pids controller; nothing
// else on the machine is limited.
#pragma once

#include <sys/types.h>

#include <string>

namespace zeltest {

class TTaskLimit {
public:
    // Makes the group; Ready() tells whether the machine offers one, Why() why not.
    TTaskLimit();
    // Takes the process out of the group again (when it still lives) and removes the group.
    ~TTaskLimit();
    TTaskLimit(const TTaskLimit&) = delete;
    TTaskLimit& operator=(const TTaskLimit&) = delete;

    bool Ready() const { return !FFolder.empty(); }
    const std::string& Why() const { return FWhy; }

    // Moves the process, with every thread it runs, into the group and lets the group hold
    // at most max tasks (threads) from then on; false when the system refused.
    bool Limit(pid_t pid, long max);
    // The tasks the group holds now, and how often a new one was refused (-1: unknown).
    long Current() const;
    long Refusals() const;

private:
    // The folder of the machine's pids hierarchy (its root); empty when there is none.
    std::string FindHierarchy();

    std::string FOwnMount;  // the hierarchy mounted by this object, when it had to
    std::string FFolder;    // the group's folder
    std::string FParent;    // where the process goes back to
    std::string FWhy;
    pid_t FPid = -1;
};

// The number of threads a process runs now (-1 when it has gone).
long ThreadCount(pid_t pid);

}  // namespace zeltest
