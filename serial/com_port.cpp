/*
 * Turns a COM port number into a device name: an override from one process-wide table wins,
 * otherwise the platform's naming rule applies.
 */
#include "serial/com_port.h"

#include <QHash>

namespace lumacor {

namespace {
QHash<int, QString>& Overrides() {
    static QHash<int, QString> overrides;
    return overrides;
}

QString PlatformDevice(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    // ttyS devices count from 0 while COM ports count from 1: port 3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}
}  // namespace

QString ComPortDevice(int port) {
    const auto found = Overrides().constFind(port);
    return found != Overrides().constEnd() ? *found : PlatformDevice(port);
}

void SetComPortDevice(int port, const QString& device) {
    if (device.isEmpty()) {
        Overrides().remove(port);
    } else {
        Overrides().insert(port, device);
    }
}

}  // namespace lumacor
