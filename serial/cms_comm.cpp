#include "serial/cms_comm.h"

#include <QFileInfo>

#include "serial/com_port.h"
#include "serial/line_leftovers.h"
#include "serial/serial_error.h"
#include "serial/traffic_trace.h"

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

CMSComm::CMSComm(QObject* parent) : QObject(parent) {
    settings_ = ParseLineSettings(settingsText_);
    connect(&port_, &QSerialPort::readyRead, this, &CMSComm::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &CMSComm::OnErrorOccurred);
}

CMSComm::~CMSComm() {
    if (port_.isOpen()) {
        port_.close();
    }
}

void CMSComm::SetCommPort(short port) {
    if (port_.isOpen() && port != commPort_) {
        throw SerialError(QStringLiteral("串口 %1 已打开，不能更换端口号").arg(Device()));
    }
    if (port < 1) {
        throw SerialError(QStringLiteral("无效的端口号：%1").arg(port));
    }
    commPort_ = port;
}

void CMSComm::SetInBufferSize(short bytes) {
    if (port_.isOpen() || bytes <= 0) {
        throw SerialError(
            QStringLiteral("串口 %1：不能设置输入缓冲区大小 %2").arg(Device()).arg(bytes));
    }
    inBufferSize_ = bytes;
}

void CMSComm::SetOutBufferSize(short bytes) {
    if (port_.isOpen() || bytes <= 0) {
        throw SerialError(
            QStringLiteral("串口 %1：不能设置输出缓冲区大小 %2").arg(Device()).arg(bytes));
    }
    outBufferSize_ = bytes;
}

bool CMSComm::PortOpen() const {
    return port_.isOpen();
}

QString CMSComm::Device() const {
    return device_.isEmpty() ? ComPortDevice(commPort_) : device_;
}

qintptr CMSComm::NativeHandle() const {
    return port_.isOpen() ? port_.handle() : -1;
}

void CMSComm::SetPortOpen(bool open) {
    if (!open) {
        if (port_.isOpen()) {
            port_.close();
        }
        return;
    }
    if (port_.isOpen()) {
        throw SerialError(QStringLiteral("串口 %1 已经打开").arg(Device()));
    }
    device_ = ComPortDevice(commPort_);
    faultDescription_.clear();
    port_.setPortName(SystemDeviceName(device_));
    // Configured before open(): a pseudo-terminal refuses a parity change once open.
    port_.setBaudRate(settings_.baudRate);
    port_.setParity(settings_.parity);
    port_.setDataBits(settings_.dataBits);
    port_.setStopBits(settings_.stopBits);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(inBufferSize_);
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

QString CMSComm::DescribeOpenFailure() const {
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

void CMSComm::ApplyToPort(const LineSettings& wanted) {
    // Only what differs is changed: re-applying an unchanged parity fails on a pty.
    const auto check = [this](bool ok, const char* what) {
        if (!ok) {
            const QString reason = port_.errorString();
            port_.clearError();
            throw SerialError(QStringLiteral("串口 %1：不能设置%2（%3）")
                                  .arg(Device(), QString::fromUtf8(what), reason));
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

void CMSComm::SetSettings(const QString& text) {
    const LineSettings parsed = ParseLineSettings(text);
    if (port_.isOpen()) {
        ApplyToPort(parsed);
    }
    settings_ = parsed;
    settingsText_ = text;
}

void CMSComm::SetParityReplace(const QString& replacement) {
    // QSerialPort delivers bytes with parity errors as received, which is what "" asks for.
    if (!replacement.isEmpty()) {
        throw SerialError(QStringLiteral("串口 %1：不支持校验错误替换字符").arg(Device()));
    }
    parityReplace_ = replacement;
}

void CMSComm::SetInputMode(int mode) {
    if (mode != 0 && mode != 1) {
        throw SerialError(QStringLiteral("串口 %1：无效的输入模式 %2").arg(Device()).arg(mode));
    }
    inputMode_ = mode;
}

void CMSComm::SetRThreshold(short threshold) {
    rThreshold_ = threshold;
}

void CMSComm::SetInputLen(short length) {
    if (length < 0) {
        throw SerialError(QStringLiteral("串口 %1：无效的读取长度 %2").arg(Device()).arg(length));
    }
    inputLen_ = length;
}

void CMSComm::RequireOpen(const char* operation) const {
    if (port_.isOpen()) {
        return;
    }
    if (!faultDescription_.isEmpty()) {
        throw SerialError(faultDescription_);
    }
    throw SerialError(
        QStringLiteral("串口 %1 未打开，不能%2").arg(Device(), QString::fromUtf8(operation)));
}

QByteArray CMSComm::Input() {
    RequireOpen("读取数据");
    if (port_.bytesAvailable() == 0) {
        // Nothing taken in yet (right after opening, or a read without an event): fetch what
        // the driver holds, so that it too counts as waiting. The readyRead this may raise is
        // not a new event. After an event the port has just taken in all there was.
        draining_ = true;
        port_.waitForReadyRead(0);
        draining_ = false;
        if (!port_.isOpen()) {
            RequireOpen("读取数据");
        }
    }
    const qint64 limit = inputLen_ > 0 ? qMin<qint64>(inputLen_, inBufferSize_) : inBufferSize_;
    // One array reused for every read: once the caller has let go of the last one, filling it
    // again allocates nothing, however many small chunks the line delivers.
    const qint64 count = qMin(limit, port_.bytesAvailable());
    input_.resize(count);
    input_.resize(qMax<qint64>(port_.read(input_.data(), count), 0));
    traffic_trace::Received(Device(), input_);
    return input_;
}

void CMSComm::SetOutput(const QByteArray& bytes) {
    RequireOpen("发送数据");
    if (bytes.size() > outBufferSize_) {
        throw SerialError(QStringLiteral("串口 %1：发送数据超过输出缓冲区（%2 字节）")
                              .arg(Device())
                              .arg(outBufferSize_));
    }
    traffic_trace::Sent(Device(), bytes);
    if (port_.write(bytes) != bytes.size()) {
        const QString reason = port_.errorString();
        throw SerialError(QStringLiteral("串口 %1：发送失败（%2）").arg(Device(), reason));
    }
    // Hand the bytes to the driver now: a pause of this thread must not hold them back.
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(1000)) {
            throw SerialError(DescribeSendFailure());
        }
    }
}

QString CMSComm::DescribeSendFailure() {
    // A device that went away while writing has already been closed with its reason.
    if (!faultDescription_.isEmpty()) {
        return faultDescription_;
    }
    const QString device = Device();
    QString reason =
        port_.error() == QSerialPort::NoError || port_.error() == QSerialPort::TimeoutError
            ? QStringLiteral("设备在 1 秒内没有接受数据")
            : port_.errorString();
    if (!QFileInfo::exists(device)) {
        reason = QStringLiteral("设备已不存在");
    }
    port_.clearError();
    faultDescription_ = QStringLiteral("串口 %1 通讯中断：%2").arg(device, reason);
    port_.close();
    return faultDescription_;
}

void CMSComm::OnReadyRead() {
    if (draining_ || rThreshold_ <= 0) {
        return;
    }
    RaiseEvent(comm_event::kReceive);
}

void CMSComm::RaiseEvent(short code) {
    commEvent_ = code;
    emit OnComm();
}

void CMSComm::OnErrorOccurred(QSerialPort::SerialPortError error) {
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
        QFileInfo::exists(Device()) ? QStringLiteral("设备读写出错") : QStringLiteral("设备已断开");
    faultDescription_ = QStringLiteral("串口 %1 通讯中断：%2").arg(Device(), reason);
    port_.clearError();
    port_.close();
    // Raised from the event loop, not from inside the port's own notification.
    QMetaObject::invokeMethod(
        this, [this] { RaiseEvent(comm_event::kDeviceLost); }, Qt::QueuedConnection);
}

}  // namespace lumacor
