#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumacor::bench {

using Clock = std::chrono::steady_clock;

// A program started by a benchmark, with the benchmark's environment changed by `environment`
// ("NAME=value" sets, a bare "NAME" removes). Its standard output can be read line by line;
// its standard error is this process's. The clock reading just before the start is kept, as
// the moment the process started. The destructor ends it: SIGTERM, then SIGKILL if it lingers;
// it also gets SIGTERM if the benchmark itself dies first.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, bool readOutput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    Clock::time_point Started() const { return started_; }

    // The next line of the program's standard output, without its end; nothing after `timeout`
    // or at the end of the output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    // Ends the program (SIGTERM, SIGKILL after `grace`) and collects it; safe to call twice.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    Clock::time_point started_;
};

// The absolute path of a program that sits beside this one, for the defaults of the options.
std::string BesideThisProgram(const std::string& name);

}  // namespace lumacor::bench
