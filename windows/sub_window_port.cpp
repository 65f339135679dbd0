#include "windows/sub_window_port.h"

#include <QObject>

#include "platform/message_box.h"
#include "platform/pause.h"
#include "protocol/requests.h"
#include "serial/line_settings.h"
#include "serial/port_operations.h"

namespace lumacor {

namespace {

// The longest reply any window's request draws: what may still be arriving when a window
// takes the port.
constexpr std::size_t kLongestReply = kMeasurementReplyLength;

// How long a send waiting for a quiet line sleeps at a time.
constexpr int kQuietPollMs = 2;

}  // namespace

SubWindowPort::SubWindowPort(QWidget* window, const WindowContext& context)
    : window_(window), comm_(context.ports) {
    QObject::connect(&comm_, &CMSComm::OnComm, &comm_, [this] { OnComm(); });
    QObject::connect(&quiet_, &QuietLineWait::quiet, &comm_, [this] {
        if (auto work = std::exchange(whenQuiet_, nullptr)) {
            Run(work);
        }
    });
}

void SubWindowPort::Open(int baudIndex) {
    baudIndex_ = baudIndex;
    Run([this] { OpenSequence(); });
}

void SubWindowPort::OpenSequence() {
    quiet_.Cancel();
    OpenSerialPort(comm_, LineSettingsText(baudIndex_),
                   [this](const QString& text) { platform::ShowExclamation(window_, text); });
    quiet_.Start(ParseLineSettings(comm_.Settings()).baudRate, kLongestReply);
}

void SubWindowPort::WhenQuiet(std::function<void()> work) {
    if (!comm_.PortOpen()) {
        return;
    }
    if (quiet_.Waiting()) {
        whenQuiet_ = std::move(work);
    } else {
        Run(work);
    }
}

void SubWindowPort::OnComm() {
    if (quiet_.Waiting()) {
        if (comm_.CommEvent() == comm_event::kReceive) {
            Run([this] { quiet_.Discard(); });
        } else {
            quiet_.Cancel();  // the device went away: nothing is left to wait for
        }
        return;
    }
    if (receive_) {
        receive_();
    }
}

void SubWindowPort::Send(std::span<const std::uint8_t> frame) {
    if (!comm_.PortOpen()) {
        OpenSequence();
    }
    AwaitQuietLine();
    SendFrame(comm_, frame);
}

void SubWindowPort::AwaitQuietLine() {
    // The wait runs on the event loop (its timers, the port's receive events); the operator's
    // clicks meanwhile are dropped like those during the pause after a frame.
    while (quiet_.Waiting()) {
        platform::PauseIgnoringInput(kQuietPollMs);
    }
}

void SubWindowPort::Report(const SerialError& error) {
    if (fault_.Report()) {
        platform::ShowStop(window_, error.Description());
    }
}

void SubWindowPort::Show(const SerialError& error) {
    fault_.Report();  // a press's error counts as the window's one report
    platform::ShowStop(window_, error.Description());
}

}  // namespace lumacor
