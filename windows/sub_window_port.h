#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "serial/cms_comm.h"
#include "serial/serial_error.h"

class QWidget;

namespace lumacor {

// The serial port of one sub-window, and how that window's handlers meet its errors.
//
// The window opens it as the first step of its initialisation. If the opening fails, the
// operator is told once and the window carries on without a line: its frames exist, but Send()
// writes nothing for the rest of the window's life, so no handler talks to a port the window
// never got. Errors are reported once per window: after the first stop box, a later failure
// still ends its handler but quietly, so pressing again on a dead line does not pile up boxes.
//
// The port is released when the window, and with it this member, is destroyed.
class SubWindowPort {
  public:
    explicit SubWindowPort(QWidget* window);

    // The open sequence with the line settings of `baudIndex`; the "cannot open serial port"
    // notice goes to an exclamation box, a failure to a stop box.
    void Open(int baudIndex);
    bool Opened() const { return opened_; }

    // Writes one frame and returns once the driver holds it; false, writing nothing, when the
    // port was never opened. Throws SerialError.
    bool Send(std::span<const std::uint8_t> frame);

    // Runs a handler's work. A SerialError ends it there and is shown unless the window has
    // already shown one.
    template <class F>
    void Run(F&& work) {
        try {
            std::forward<F>(work)();
        } catch (const SerialError& error) {
            Report(error);
        }
    }

    CMSComm& Comm() { return comm_; }
    const CMSComm& Comm() const { return comm_; }
    // Whether a serial error was shown in this window.
    bool Reported() const { return reported_; }

  private:
    void Report(const SerialError& error);

    QWidget* window_;
    CMSComm comm_;
    bool opened_ = false;
    bool reported_ = false;
};

}  // namespace lumacor
