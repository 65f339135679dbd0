#include "serial/port_operations.h"

#include <QByteArray>

namespace lumacor {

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
}

void SendFrame(CMSComm& comm, std::span<const std::uint8_t> frame) {
    const QByteArray block(reinterpret_cast<const char*>(frame.data()),
                           static_cast<qsizetype>(frame.size()));
    comm.SetOutput(block);
}

}  // namespace lumacor
