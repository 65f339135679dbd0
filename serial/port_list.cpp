#include "serial/port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace lumacor {

namespace {

// Maps each device's canonical path to its stable by-id link.
QHash<QString, QString> StableNames(const QString& byIdDirectory) {
    QHash<QString, QString> names;
    const QDir directory(byIdDirectory);
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out.
    for (const QFileInfo& link :
         directory.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = link.canonicalFilePath();
        // A link whose target is gone has an empty canonical path and is skipped. If two links
        // share a target, the later one listed wins.
        if (!target.isEmpty()) {
            names.insert(target, link.absoluteFilePath());
        }
    }
    return names;
}

// The name --port takes: the device path on Linux, the port's own name (COM1) on Windows,
// where the system location is the \\.\COM1 form.
QString NameToOpen(const QSerialPortInfo& port) {
#ifdef Q_OS_WIN
    return port.portName();
#else
    return port.systemLocation();
#endif
}

QString Field(const QString& label, const QString& value) {
    return value.isEmpty() ? QString() : QStringLiteral("  %1: %2").arg(label, value);
}

}  // namespace

QString DescribeSerialPorts(const QList<QSerialPortInfo>& ports, const QString& byIdDirectory) {
    const QHash<QString, QString> stable = StableNames(byIdDirectory);
    QString text;
    for (const QSerialPortInfo& port : ports) {
        const QString path = port.systemLocation();
        const QString canonical = QFileInfo(path).canonicalFilePath();
        text += NameToOpen(port);
        text += Field(QStringLiteral("description"), port.description());
        text += Field(QStringLiteral("manufacturer"), port.manufacturer());
        text += Field(QStringLiteral("serial"), port.serialNumber());
        text += Field(QStringLiteral("stable name"),
                      stable.value(canonical.isEmpty() ? path : canonical));
        text += QLatin1Char('\n');
    }
    if (ports.isEmpty()) {
        text = QStringLiteral("No serial devices found.\n");
    }
    // A server's ports are not devices of this system; they are given by URL.
    text += QStringLiteral(
        "Ports on a serial device server are named by URL: --port tcp://HOST:PORT (raw TCP,\n"
        "the server sets the line) or --port rfc2217://HOST:PORT (telnet with RFC 2217, this\n"
        "program sets the line).\n");
    return text;
}

}  // namespace lumacor
