#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QString>

namespace lumacor {

// One line per serial device: its path, description, manufacturer, serial number and, where
// the system has one, the stable name under /dev/serial/by-id that survives re-plugging; then
// how ports on a serial device server are named.
QString DescribeSerialPorts(const QList<QSerialPortInfo>& ports, const QString& byIdDirectory);

}  // namespace lumacor
