#include "serial/port_operations.h"

#include <QByteArray>
#include <QSet>
#include <mutex>

namespace lumacor {

namespace {

// The devices warned of in this run: a driver or server that ignores mark parity does so at
// every opening, whichever window opens it, and one warning a device is enough. The main
// window opens its port on the acquisition's thread and the sub-windows theirs on the window
// thread, and a server's verdict may come later still, so the set is locked.
class WarnedDevices {
  public:
    bool FirstWarning(const QString& device) {
        const std::lock_guard lock(mutex_);
        if (devices_.contains(device)) {
            return false;
        }
        devices_.insert(device);
        return true;
    }

  private:
    std::mutex mutex_;
    QSet<QString> devices_;
};

WarnedDevices& Warned() {
    static WarnedDevices warned;
    return warned;
}

// The verdict may come later (a server's confirmations), so the sink is kept.
void WarnOnceIfLineSettingsDidNotTake(CMSComm& comm, const MessageSink& showMessage) {
    comm.CheckLineSettings([showMessage, device = comm.Device()](const QString& warning) {
        if (Warned().FirstWarning(device)) {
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
    comm.SetPortOpen(true);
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
