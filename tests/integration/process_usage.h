#pragma once

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>

namespace lumacor::test {

// CPU time this process has used so far, user and system, all threads (the in-process
// simulated unit included).
inline std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<std::chrono::microseconds>(micros(usage.ru_utime) +
                                                                 micros(usage.ru_stime));
}

// A "Vm...:" line of /proc/self/status in KiB; 0 when the line is missing.
inline long ProcStatusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return 0;
}

// Resident memory now, and the most it has been since the process began.
inline long ResidentKiB() {
    return ProcStatusKiB("VmRSS");
}
inline long PeakResidentKiB() {
    return ProcStatusKiB("VmHWM");
}

// Share of one core this process used between construction and Fraction(), as CPU time over
// wall time.
class CpuShare {
  public:
    CpuShare() : cpu_(ProcessCpuTime()), wall_(std::chrono::steady_clock::now()) {}
    double Fraction() const {
        const auto cpu = ProcessCpuTime() - cpu_;
        const auto wall = std::chrono::steady_clock::now() - wall_;
        return std::chrono::duration<double>(cpu) / std::chrono::duration<double>(wall);
    }

  private:
    std::chrono::microseconds cpu_;
    std::chrono::steady_clock::time_point wall_;
};

}  // namespace lumacor::test
