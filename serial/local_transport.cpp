#include "serial/local_transport.h"

#include <QFileInfo>

#include "serial/line_check.h"
#include "serial/line_leftovers.h"
#include "serial/serial_error.h"

namespace lumacor {

namespace {

// The name the port is opened under. The lock that tells another program holds a device is
// named after it, so a link and its target must lead to the same name.
QString SystemDeviceName(const QString& device) {
#ifdef Q_OS_UNIX
    if (device.startsWith(QLatin1Char('/'))) {
        const QString canonical = QFileInfo(device).canonicalFilePath();
        return canonical.isEmpty() ? device : canonical;
    }
#endif
    return device;
}

}  // namespace

LocalTransport::LocalTransport(QObject* parent) : PortTransport(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &LocalTransport::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &LocalTransport::OnErrorOccurred);
}

LocalTransport::~LocalTransport() {
    if (port_.isOpen()) {
        port_.close();
    }
}

bool LocalTransport::IsOpen() const {
    return port_.isOpen();
}

qintptr LocalTransport::NativeHandle() const {
    return port_.isOpen() ? port_.handle() : -1;
}

void LocalTransport::Close() {
    if (port_.isOpen()) {
        port_.close();
    }
}

void LocalTransport::Open(const QString& device, const LineSettings& settings,
                          qint64 readBufferSize) {
    device_ = device;
    ClearFault();
    port_.setPortName(SystemDeviceName(device_));
    // Configured before open(): a pseudo-terminal refuses a parity change once open.
    port_.setBaudRate(settings.baudRate);
    port_.setParity(settings.parity);
    port_.setDataBits(settings.dataBits);
    port_.setStopBits(settings.stopBits);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(readBufferSize);
    port_.clearError();
    opening_ = true;
    bool opened = port_.open(QIODevice::ReadWrite);
    // Refused for its line settings rather than for its lock or its absence: a killed holder
    // may have left settings the driver will not change into ours.
    if (!opened && port_.error() != QSerialPort::DeviceNotFoundError &&
        port_.error() != QSerialPort::PermissionError &&
        ClearLeftoverParity(SystemDeviceName(device_))) {
        port_.clearError();
        opened = port_.open(QIODevice::ReadWrite);
    }
    opening_ = false;
    if (!opened) {
        const QString description = DescribeOpenFailure();
        port_.clearError();
        throw SerialError(description);
    }
}

QString LocalTransport::DescribeOpenFailure() const {
    const QString reason = port_.errorString();
    switch (port_.error()) {
        case QSerialPort::DeviceNotFoundError:
            return QStringLiteral("无法打开串口 %1：设备不存在（%2）").arg(device_, reason);
        case QSerialPort::PermissionError:
            if (reason.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
                reason.contains(QLatin1String("busy"), Qt::CaseInsensitive)) {
                return QStringLiteral("无法打开串口 %1：设备已被另一个程序占用（%2）")
                    .arg(device_, reason);
            }
            return QStringLiteral(
                       "无法打开串口 %1：没有访问权限（%2）。当前用户需要该设备的读写权限，"
                       "例如加入 dialout 组。")
                .arg(device_, reason);
        default:
            if (!QFileInfo::exists(device_)) {
                return QStringLiteral("无法打开串口 %1：设备不存在（%2）").arg(device_, reason);
            }
            return QStringLiteral("无法打开串口 %1：%2").arg(device_, reason);
    }
}

void LocalTransport::ApplySettings(const LineSettings& wanted) {
    // Only what differs is changed: re-applying an unchanged parity fails on a pty.
    const auto check = [this](bool ok, const char* what) {
        if (!ok) {
            const QString reason = port_.errorString();
            port_.clearError();
            throw SerialError(QStringLiteral("串口 %1：不能设置%2（%3）")
                                  .arg(device_, QString::fromUtf8(what), reason));
        }
    };
    if (port_.baudRate() != wanted.baudRate) {
        check(port_.setBaudRate(wanted.baudRate), "波特率");
    }
    if (port_.parity() != wanted.parity) {
        check(port_.setParity(wanted.parity), "校验方式");
    }
    if (port_.dataBits() != wanted.dataBits) {
        check(port_.setDataBits(wanted.dataBits), "数据位");
    }
    if (port_.stopBits() != wanted.stopBits) {
        check(port_.setStopBits(wanted.stopBits), "停止位");
    }
}

void LocalTransport::TakeInPending() {
    if (port_.bytesAvailable() > 0) {
        return;  // after an event the port has just taken in all there was
    }
    // The readyRead this may raise is not a new event.
    draining_ = true;
    port_.waitForReadyRead(0);
    draining_ = false;
}

qint64 LocalTransport::BytesAvailable() const {
    return port_.bytesAvailable();
}

qint64 LocalTransport::Read(char* into, qint64 maximum) {
    return port_.read(into, maximum);
}

void LocalTransport::Write(const QByteArray& bytes) {
    if (port_.write(bytes) != bytes.size()) {
        const QString reason = port_.errorString();
        throw SerialError(QStringLiteral("串口 %1：发送失败（%2）").arg(device_, reason));
    }
    // Hand the bytes to the driver now: a pause of this thread must not hold them back.
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(1000)) {
            throw SerialError(DescribeSendFailure());
        }
    }
}

QString LocalTransport::DescribeSendFailure() {
    // A device that went away while writing has already been closed with its reason.
    if (!Fault().isEmpty()) {
        return Fault();
    }
    QString reason =
        port_.error() == QSerialPort::NoError || port_.error() == QSerialPort::TimeoutError
            ? QStringLiteral("设备在 1 秒内没有接受数据")
            : port_.errorString();
    if (!QFileInfo::exists(device_)) {
        reason = QStringLiteral("设备已不存在");
    }
    port_.clearError();
    SetFault(QStringLiteral("串口 %1 通讯中断：%2").arg(device_, reason));
    port_.close();
    return Fault();
}

void LocalTransport::CheckLineSettings(const LineSettings& wanted, WarningSink report) {
    const QString warning = DescribeLineSettingsMismatch(NativeHandle(), device_, wanted);
    if (!warning.isEmpty()) {
        report(warning);
    }
}

void LocalTransport::OnReadyRead() {
    if (!draining_) {
        emit DataArrived();
    }
}

void LocalTransport::OnErrorOccurred(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError:  // a poll of the driver that found nothing waiting
            return;
        case QSerialPort::ReadError:
        case QSerialPort::ResourceError:
        case QSerialPort::WriteError:
            break;
        default:
            // Open and settings failures are reported by the operation that caused them.
            return;
    }
    if (opening_ || !port_.isOpen()) {
        return;
    }
    // A vanished device makes the port report errors without end; close it at the first.
    // The port's own error text here is whatever the last failed call left behind.
    const QString reason =
        QFileInfo::exists(device_) ? QStringLiteral("设备读写出错") : QStringLiteral("设备已断开");
    SetFault(QStringLiteral("串口 %1 通讯中断：%2").arg(device_, reason));
    port_.clearError();
    port_.close();
    emit Lost();
}

}  // namespace lumacor
