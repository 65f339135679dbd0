/*
 * Brings a port from any state to open, configured and empty, and writes frames to it. Both
 * functions work through the caller's CMSComm and keep nothing themselves; the check of the line
 * settings runs last, once the settings it judges have been applied.
 */
#include "serial/port_operations.h"

#include <QByteArray>

namespace lumacor {

namespace {

// The verdict may come later (a server's confirmations), so the sink is kept.
void WarnOnceIfLineSettingsDidNotTake(CMSComm& comm, const MessageSink& showMessage) {
    // Without the program's table every opening warns.
    comm.CheckLineSettings(
        [showMessage, ports = comm.Ports(), device = comm.Device()](const QString& warning) {
            if (ports == nullptr || ports->FirstWarningFor(device)) {
                showMessage(warning);
            }
        });
}

}  // namespace

void OpenSerialPort(CMSComm& comm, const QString& settings, const MessageSink& showMessage) {
    if (comm.PortOpen()) {
        comm.SetPortOpen(false);
    }
    comm.SetCommPort(1);
    comm.SetInBufferSize(1024);
    comm.SetOutBufferSize(512);
    // A SerialError thrown here skips the steps below, so a port that did not open gets no
    // settings and raises no settings warning.
    comm.SetPortOpen(true);
    comm.SetSettings(settings);
    comm.SetParityReplace(QString());
    comm.SetInputMode(1);
    comm.SetRThreshold(1);
    comm.SetInputLen(0);
    // The result is dropped on purpose: bytes left waiting would stand in front of the first
    // reply.
    comm.Input();
    WarnOnceIfLineSettingsDidNotTake(comm, showMessage);
}

void SendFrame(CMSComm& comm, std::span<const std::uint8_t> frame) {
    // QByteArray copies the bytes here, so the block does not depend on the caller's frame
    // storage.
    const QByteArray block(reinterpret_cast<const char*>(frame.data()),
                           static_cast<qsizetype>(frame.size()));
    comm.SetOutput(block);
}

}  // namespace lumacor
