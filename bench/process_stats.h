#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace lumacor::bench {

// What /proc says about a running process.
struct ProcessSample {
    long residentKiB = 0;                // VmRSS of /proc/<pid>/status
    std::chrono::nanoseconds cpuStat{};  // utime + stime of /proc/<pid>/stat (clock-tick steps)
    // Run time of all its threads from /proc/<pid>/task/*/schedstat, to the nanosecond; zero
    // where the kernel keeps no such count.
    std::chrono::nanoseconds cpuSchedstat{};
    // Times any of its threads went to sleep and was woken again (voluntary context switches
    // of /proc/<pid>/task/*/status): the wake-ups, whether or not a system call returned.
    long long wakeups = 0;
    // The same run time by thread name (/proc/<pid>/task/*/comm), threads of one name summed.
    std::map<std::string, std::chrono::nanoseconds> cpuByThread;
    // Its threads' ids: a thread that ended between two samples takes its run time out of
    // the schedstat sum, so a span in which the set changed has no schedstat figure.
    std::set<long> threads;
};

std::optional<ProcessSample> SampleProcess(pid_t pid);

// Resident KiB by what is mapped (a file's path, "[heap]", "" for anonymous memory), from
// /proc/<pid>/smaps: where a process's memory goes.
std::map<std::string, long> ResidentByMapping(pid_t pid);

}  // namespace lumacor::bench
