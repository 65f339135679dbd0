#pragma once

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
    // The moment a top-level window titled `title` was seen mapped; nothing after `timeout`.
    virtual std::optional<std::chrono::steady_clock::time_point> WaitForMap(
        const std::string& title, std::chrono::milliseconds timeout) = 0;
};

}  // namespace lumacor::bench
