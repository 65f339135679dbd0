// What a local port does the same on every system: checking the line settings, and how a send
// that failed or stalled is told and cleaned up. Each system's file drops the unsent output its
// own way (DropUnsentOutput) and does the rest.
#include <QFileInfo>

#include "serial/line_check.h"
#include "serial/local_transport.h"
#include "serial/port_messages.h"

namespace lumacor {

void LocalTransport::CheckLineSettings(const LineSettings& wanted, WarningSink report) {
    const QString warning = DescribeLineSettingsMismatch(NativeHandle(), device_, wanted);
    if (!warning.isEmpty()) {
        report(warning);
    }
}

QString LocalTransport::RefuseStalledSend() {
    if (!QFileInfo::exists(device_)) {
        return DescribeSendFailure(QString());
    }
    // The port stays open: the device is there, only its line does not move. What it did not
    // take is dropped, frames half sent included, so that nothing stale goes out once it moves
    // again; the next send tries afresh.
    DropUnsentOutput();
    return port_messages::StalledSend(device_, kSendWait);
}

QString LocalTransport::DescribeSendFailure(const QString& reason) {
    // A device that went away while writing has already been closed with its reason.
    if (!Fault().isEmpty()) {
        return Fault();
    }
    SetFault(
        port_messages::LostWhileSending(device_, QFileInfo::exists(device_) ? reason : QString()));
    // What the line did not take is dropped, so that closing does not wait for it to drain
    // (a serial driver waits up to 30 s for its output queue at close).
    DropUnsentOutput();
    ClosePort();
    return Fault();
}

void LocalTransport::FailWhileOpen() {
    // A vanished device fails every read and write; the port closes at the first.
    SetFault(port_messages::Lost(device_, QFileInfo::exists(device_)));
    ClosePort();
    emit lost();
}

}  // namespace lumacor
