// What the benchmarks read about a server process: its CPU time (its CPU clock), resident
// memory, threads and open descriptors (from /proc), so that only the server is measured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zelbench {

struct TProcessSample {
    int64_t CpuUs = -1;   // user and system time of all its threads
    int64_t RssKiB = -1;  // resident memory
    int Threads = -1;
    int Fds = -1;
};

TProcessSample SampleProcess(pid_t pid);

// "fds 12, threads 5, 3.1 MiB resident"
std::string SampleText(const TProcessSample& sample);

}  // namespace zelbench
