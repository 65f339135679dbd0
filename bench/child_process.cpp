/*
 * Starts a program with fork and execve, reads its output through a pipe and ends it. The
 * constructor prepares the argument and environment arrays, forks, and keeps the pipe's read end
 * in output_ when output is wanted. ReadLine gathers raw chunks in pending_ and cuts lines from
 * it, and Stop signals and reaps the child, after which pid_ is -1.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace lumacor::bench {

namespace {

// Without an equals sign find gives npos and the whole entry is the name, so a bare NAME compares
// like NAME=value.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool changed = false;
        for (const std::string& change : changes) {
            // Inherited entries named in changes are dropped here, and the loop below adds those
            // that carry a value: with LANG=C inherited and a change LANG=de, only LANG=de is
            // passed on.
            changed = changed || NameOf(change) == NameOf(text);
        }
        if (!changed) {
            result.push_back(text);
        }
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) {
            result.push_back(change);
        }
    }
    return result;
}

// The pointers lead into the strings of texts, which must outlive them and stay unchanged. execve
// needs the null at the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, bool readOutput) {
    // Everything the child needs is made before the fork: after it, only async-signal-safe
    // calls are allowed, and this process has other threads.
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = ChangedEnvironment(environment);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    int pipeFds[2] = {-1, -1};
    if (readOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const pid_t parent = getpid();
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the benchmark, however that ends, so that no program is left polling.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // shows that case.
        if (getppid() != parent) {
            _exit(127);
        }
        if (readOutput) {
            // The copy made by dup2 has close-on-exec off, so standard output survives execve
            // while the original pipe ends close.
            dup2(pipeFds[1], STDOUT_FILENO);
        }
        execve(argvPointers.front(), argvPointers.data(), envpPointers.data());
        _exit(127);
    }
    // Saved at once, since close below may change errno.
    const int error = errno;
    if (readOutput) {
        // A write end left open here would keep ReadLine from seeing the end of the output.
        close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    if (pid_ < 0) {
        throw std::system_error(error, std::generic_category(), "fork for " + argv.front());
    }
}

ChildProcess::~ChildProcess() {
    Stop();
    if (output_ >= 0) {
        close(output_);
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output_ >= 0) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{output_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted wait goes back to the top, where the deadline decides.
            continue;
        }
        char bytes[512];
        const ssize_t count = read(output_, bytes, sizeof bytes);
        if (count <= 0) {
            return std::nullopt;
        }
        pending_.append(bytes, static_cast<std::size_t>(count));
    }
    return std::nullopt;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Keeps a second Stop from signalling a process that has since been given the same id.
    pid_ = -1;
}

std::string BesideThisProgram(const std::string& name) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / name).string();
}

}  // namespace lumacor::bench
