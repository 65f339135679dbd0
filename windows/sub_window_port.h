#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "protocol/fault_latch.h"
#include "serial/cms_comm.h"
#include "serial/quiet_line.h"
#include "serial/serial_error.h"
#include "windows/window_context.h"

class QWidget;

namespace lumacor {

// The serial port of one sub-window, and how that window's handlers meet its errors.
//
// The window opens it as the first step of its initialisation. After every opening the port
// first waits for a quiet line (QuietLineWait): the tail of a reply meant for the main window
// may still be arriving, and it is thrown away, not taken for the window's own reply, before
// the window's first frame goes out.
//
// A send on a closed port (the opening failed, or the device went away since) opens it again
// first, so a press of "刷新" never silently sends nothing: it reopens the port or fails with
// the reason. Errors of the operator's presses (RunPress) are shown each time, one box a
// press; errors of everything else (Run: the opening, receive events) once per window, so a
// dead line does not pile up boxes.
//
// The port is released when the window, and with it this member, is destroyed.
class SubWindowPort {
  public:
    // The port opens COM1 through `context`'s table.
    SubWindowPort(QWidget* window, const WindowContext& context);

    // The open sequence with the line settings of `baudIndex`; the "cannot open serial port"
    // notice goes to an exclamation box, a failure to a stop box. Also remembered for the
    // reopenings a send may need.
    void Open(int baudIndex);
    bool Opened() const { return comm_.PortOpen(); }

    // The window's own receive step, run for the port's events once the line is quiet.
    void SetReceiveHandler(std::function<void()> handler) { receive_ = std::move(handler); }
    // Runs `work` (through Run) as soon as the line is quiet after the latest opening: at
    // once if it is, not at all if the port is not open.
    void WhenQuiet(std::function<void()> work);

    // Writes one frame and returns once the driver holds it. A closed port is opened again
    // first, and the frame waits, ignoring the operator's input, for a quiet line. Throws
    // SerialError.
    void Send(std::span<const std::uint8_t> frame);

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

    // Runs the work of an operator's press: a SerialError ends it there and is always shown,
    // since the operator asked for an action and must learn that it did not happen.
    template <class F>
    void RunPress(F&& work) {
        try {
            std::forward<F>(work)();
        } catch (const SerialError& error) {
            Show(error);
        }
    }

    CMSComm& Comm() { return comm_; }
    const CMSComm& Comm() const { return comm_; }
    // Whether a serial error was shown in this window.
    bool Reported() const { return fault_.Reported(); }
    // True from an opening until the line has been quiet after it.
    bool WaitingForQuietLine() const { return quiet_.Waiting(); }

  private:
    void OpenSequence();
    void OnComm();
    void AwaitQuietLine();
    void Report(const SerialError& error);
    void Show(const SerialError& error);

    QWidget* window_;
    CMSComm comm_;
    QuietLineWait quiet_{comm_};
    int baudIndex_ = 0;
    std::function<void()> receive_;
    std::function<void()> whenQuiet_;
    FaultLatch<> fault_;  // never passes: once a window
};

}  // namespace lumacor
