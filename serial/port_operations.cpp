#include "serial/port_operations.h"

#include <QByteArray>
#include <QSet>

#include "serial/line_check.h"

namespace lumacor {

namespace {

// A driver that ignores mark parity does so at every opening; one warning a device is enough.
void WarnOnceIfLineSettingsDidNotTake(const CMSComm& comm, const MessageSink& showMessage) {
    static QSet<QString> warnedDevices;
    const QString warning = DescribeLineSettingsMismatch(comm.NativeHandle(), comm.Device(),
                                                         ParseLineSettings(comm.Settings()));
    if (!warning.isEmpty() && !warnedDevices.contains(comm.Device())) {
        warnedDevices.insert(comm.Device());
        showMessage(warning);
    }
}

}  // namespace

void OpenSerialPort(CMSComm& comm, const QString& settings, const MessageSink& showMessage) {
    if (comm.PortOpen()) {
        comm.SetPortOpen(false);
    }
    comm.SetCommPort(1);
    comm.SetInBufferSize(1024);
    comm.SetOutBufferSize(512);
    if (comm.PortOpen()) {
        showMessage(QString::fromLatin1(kCannotOpenSerialPort));
    } else {
        comm.SetPortOpen(true);
    }
    comm.SetSettings(settings);
    comm.SetParityReplace(QString());
    comm.SetInputMode(1);
    comm.SetRThreshold(1);
    comm.SetInputLen(0);
    comm.Input();
    WarnOnceIfLineSettingsDidNotTake(comm, showMessage);
}

void SendFrame(CMSComm& comm, std::span<const std::uint8_t> frame) {
    const QByteArray block(reinterpret_cast<const char*>(frame.data()),
                           static_cast<qsizetype>(frame.size()));
    comm.SetOutput(block);
}

}  // namespace lumacor
