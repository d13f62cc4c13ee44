#include "bench/ProcessProbe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace zelbench {

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of a "Name:  value" line of /proc/<pid>/status.
int64_t StatusField(const std::string& status, const std::string& name)
{
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos)
        return -1;
    return std::atoll(status.c_str() + at + name.size() + 2);
}

int64_t CpuUs(pid_t pid)
{
    // The process's CPU clock counts every thread, those that have ended too, to the
    // nanosecond (the clock ticks of /proc/<pid>/stat are too coarse for a short window).
    clockid_t clock;
    timespec ts{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int CountFds(pid_t pid)
{
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

TProcessSample SampleProcess(pid_t pid)
{
    TProcessSample sample;
    sample.CpuUs = CpuUs(pid);
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    sample.RssKiB = StatusField(status, "VmRSS");
    sample.Threads = static_cast<int>(StatusField(status, "Threads"));
    sample.Fds = CountFds(pid);
    return sample;
}

std::string SampleText(const TProcessSample& sample)
{
    char text[128];
    std::snprintf(text, sizeof text, "fds %d, threads %d, %.1f MiB resident", sample.Fds, sample.Threads,
                  static_cast<double>(sample.RssKiB) / 1024.0);
    return text;
}

}  // namespace zelbench
