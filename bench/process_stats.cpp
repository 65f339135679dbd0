/*
 * Reads a process's memory, CPU time, sleeps and threads out of the text files under /proc.
 * SampleProcess builds the /proc/<pid> path once and hands it to the helpers; without the status
 * and stat figures there is no sample, while the per-thread ones may come out zero or empty.
 * ResidentByMapping parses smaps on its own. The files are read one after another while the
 * process may be running, so the figures of a sample do not belong to a single instant.
 */
#include "bench/process_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumacor::bench {

namespace {

std::optional<long> ResidentKiB(const std::string& proc) {
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

// Fields 14 and 15 of stat, counted after the command name, which may hold spaces.
std::optional<std::chrono::nanoseconds> StatCpu(const std::string& proc) {
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name may itself hold a ')', so the last one ends it: in "42 (a) b) S 1" reading resumes
    // two characters on, at S, which is field 3.
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoll(field);
        }
    }
    const long perSecond = sysconf(_SC_CLK_TCK);
    // Multiplying first keeps the fraction: 250 ticks at 100 a second give 2.5 s, where dividing
    // first would give 2 s.
    return std::chrono::nanoseconds(ticks * 1'000'000'000LL / perSecond);
}

std::chrono::nanoseconds SchedstatCpu(const std::string& proc) {
    long long total = 0;
    std::error_code error;
    // Given an error code, a task folder that cannot be opened yields no entries, and so a total
    // of zero, instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long runNs = 0;
        if (schedstat >> runNs) {
            total += runNs;
        }
    }
    return std::chrono::nanoseconds(total);
}

long long VoluntarySwitches(const std::string& proc) {
    long long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // The match is anchored at the start of the line, which keeps
            // "nonvoluntary_ctxt_switches:" out of the sum.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(24));
            }
        }
    }
    return total;
}

std::map<std::string, std::chrono::nanoseconds> SchedstatByThread(const std::string& proc) {
    std::map<std::string, std::chrono::nanoseconds> byName;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::ifstream schedstat(task.path() / "schedstat");
        std::string name;
        long long runNs = 0;
        // A thread counts when both its name and its run time could be read; one that ends after
        // being listed may give neither.
        if (std::getline(comm, name) && schedstat >> runNs) {
            byName[name] += std::chrono::nanoseconds(runNs);
        }
    }
    return byName;
}

std::set<long> ThreadIds(const std::string& proc) {
    std::set<long> ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        ids.insert(std::stol(task.path().filename().string()));
    }
    return ids;
}

}  // namespace

std::optional<ProcessSample> SampleProcess(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::optional<long> resident = ResidentKiB(proc);
    const std::optional<std::chrono::nanoseconds> cpu = StatCpu(proc);
    if (!resident || !cpu) {
        return std::nullopt;
    }
    return ProcessSample{
        *resident,      *cpu, SchedstatCpu(proc), VoluntarySwitches(proc), SchedstatByThread(proc),
        ThreadIds(proc)};
}

std::map<std::string, long> ResidentByMapping(pid_t pid) {
    std::map<std::string, long> resident;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::string mapping;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            long kib = 0;
            fields >> kib;
            // Added, not assigned, because a file is often mapped in several pieces, each with its
            // own Rss line after its header.
            resident[mapping] += kib;
        } else if (first.find('-') != std::string::npos && first.back() != ':') {
            // "start-end perms offset dev inode [path]"
            std::string perms, offset, device, inode;
            fields >> perms >> offset >> device >> inode;
            // Taking the rest of the line keeps a path with spaces whole.
            std::getline(fields >> std::ws, mapping);
        }
    }
    return resident;
}

}  // namespace lumacor::bench
