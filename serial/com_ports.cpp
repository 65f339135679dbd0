/*
 * Looks up which device a COM port number stands for, the chosen one or else the platform's own
 * name, and remembers which devices have been warned of, with one mutex over both tables.
 */
#include "serial/com_ports.h"

namespace lumacor {

QString ComPorts::PlatformDevice(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    // Linux numbers its serial ports from 0, so port 3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

QString ComPorts::DeviceIn(const ComPorts* ports, int port) {
    return ports != nullptr ? ports->Device(port) : PlatformDevice(port);
}

QString ComPorts::Device(int port) const {
    const std::lock_guard lock(mutex_);
    const auto found = devices_.constFind(port);
    return found != devices_.constEnd() ? *found : PlatformDevice(port);
}

void ComPorts::SetDevice(int port, const QString& device) {
    const std::lock_guard lock(mutex_);
    if (device.isEmpty()) {
        devices_.remove(port);
    } else {
        devices_.insert(port, device);
    }
}

bool ComPorts::FirstWarningFor(const QString& device) {
    const std::lock_guard lock(mutex_);
    if (warned_.contains(device)) {
        return false;
    }
    warned_.insert(device);
    return true;
}

}  // namespace lumacor
