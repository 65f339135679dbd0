#include "windows/sub_window_port.h"

#include "platform/message_box.h"
#include "serial/line_settings.h"
#include "serial/port_operations.h"

namespace lumacor {

SubWindowPort::SubWindowPort(QWidget* window) : window_(window) {}

void SubWindowPort::Open(int baudIndex) {
    Run([this, baudIndex] {
        OpenSerialPort(comm_, LineSettingsText(baudIndex),
                       [this](const QString& text) { platform::ShowExclamation(window_, text); });
        opened_ = true;
    });
}

bool SubWindowPort::Send(std::span<const std::uint8_t> frame) {
    if (!opened_) {
        return false;
    }
    SendFrame(comm_, frame);
    return true;
}

void SubWindowPort::Report(const SerialError& error) {
    if (reported_) {
        return;
    }
    reported_ = true;
    platform::ShowStop(window_, error.Description());
}

}  // namespace lumacor
