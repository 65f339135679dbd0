#pragma once

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lumacor::bench {

// Watches an X display for top-level windows being mapped, to time when a program's window
// appears. Only built where the XCB library is found; elsewhere Open() gives nothing.
class WindowWatch {
  public:
    // Connects to $DISPLAY; nothing when there is no display or no XCB.
    static std::unique_ptr<WindowWatch> Open();
    virtual ~WindowWatch() = default;

    // Forgets the windows mapped so far.
    virtual void Drain() = 0;
    // The moment a top-level window of process `pid` (its _NET_WM_PID) was seen mapped, and its
    // title; nothing after `timeout`. Matched by process, not by title: a title that changes
    // must not make the figure go missing.
    struct Mapped {
        std::chrono::steady_clock::time_point when;
        std::string title;
    };
    virtual std::optional<Mapped> WaitForMap(pid_t pid, std::chrono::milliseconds timeout) = 0;
};

}  // namespace lumacor::bench
