#include "serial/local_transport.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <utility>

#include "serial/line_check.h"
#include "serial/line_leftovers.h"
#include "serial/line_reader.h"
#include "serial/reply_gate.h"
#include "serial/serial_error.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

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

#ifdef Q_OS_UNIX
// QSerialPort's own notifier for readable input, which must stay off while the reader reads:
// it would wake this thread at every byte and take bytes from under the reader.
QSocketNotifier* ReadNotifierOf(QSerialPort& port) {
    QSocketNotifier* found = nullptr;
    for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == port.handle()) {
            if (found != nullptr) {
                return nullptr;  // not the one notifier looked for: leave the port to itself
            }
            found = notifier;
        }
    }
    return found;
}
#endif

}  // namespace

LocalTransport::LocalTransport(QObject* parent) : PortTransport(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &LocalTransport::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &LocalTransport::OnErrorOccurred);
}

LocalTransport::~LocalTransport() {
    ClosePort();
}

void LocalTransport::SetHandOverLengths(std::vector<std::size_t> lengths) {
    handOverLengths_ = std::move(lengths);
}

bool LocalTransport::ReadsOnItsOwnThread() const {
    return reader_ != nullptr;
}

void LocalTransport::ClosePort() {
    // The reader stops before the descriptor it polls is closed.
    reader_.reset();
    gate_.reset();
    if (port_.isOpen()) {
        port_.close();
    }
}

bool LocalTransport::IsOpen() const {
    return port_.isOpen();
}

qintptr LocalTransport::NativeHandle() const {
    if (!port_.isOpen()) {
        return -1;
    }
#ifdef Q_OS_WIN
    return reinterpret_cast<qintptr>(port_.handle());  // a HANDLE there, a descriptor elsewhere
#else
    return port_.handle();
#endif
}

void LocalTransport::Close() {
    ClosePort();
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
    StartReader(settings.baudRate);
}

void LocalTransport::StartReader(int baudRate) {
    if (handOverLengths_.empty()) {
        return;
    }
#ifdef Q_OS_UNIX
    QSocketNotifier* notifier = ReadNotifierOf(port_);
    if (notifier == nullptr) {
        return;
    }
    // The reader's notices come from its thread; they reach this one through the event loop.
    auto reader = std::make_unique<LineReader>(
        static_cast<int>(port_.handle()), handOverLengths_, baudRate,
        [this] {
            QMetaObject::invokeMethod(this, &LocalTransport::OnReaderData, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(this, &LocalTransport::OnReaderFailed, Qt::QueuedConnection);
        });
    if (!reader->Started()) {
        return;  // QSerialPort goes on reading
    }
    notifier->setEnabled(false);
    reader_ = std::move(reader);
#else
    // QSerialPort reads, and hands over a byte or two at a time: the gate holds them back
    // until a reply is whole.
    gateCounted_ = 0;
    gate_ = std::make_unique<ReplyGate>(handOverLengths_, baudRate, [this] { emit DataArrived(); });
#endif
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
    if (gate_) {
        gate_->SetBaudRate(wanted.baudRate);
    }
    if (reader_) {
        reader_->SetBaudRate(wanted.baudRate);
        reader_->Refresh();  // QSerialPort has just written the line's settings, VMIN included
    }
}

void LocalTransport::TakeInPending() {
    if (reader_) {
        if (reader_->Available() == 0) {
            reader_->TakeInPending();
        }
        return;
    }
    if (port_.bytesAvailable() > 0) {
        return;  // after an event the port has just taken in all there was
    }
    // The readyRead this may raise is not a new event.
    draining_ = true;
    port_.waitForReadyRead(0);
    draining_ = false;
}

qint64 LocalTransport::BytesAvailable() const {
    return reader_ ? static_cast<qint64>(reader_->Available()) : port_.bytesAvailable();
}

qint64 LocalTransport::Read(char* into, qint64 maximum) {
    if (reader_) {
        return static_cast<qint64>(reader_->Take(into, static_cast<std::size_t>(maximum)));
    }
    const qint64 count = port_.read(into, maximum);
    gateCounted_ = std::max<qint64>(gateCounted_ - std::max<qint64>(count, 0), 0);
    return count;
}

void LocalTransport::Write(const QByteArray& bytes) {
    const std::size_t expected = std::exchange(expectedReply_, 0);
    const auto deadline = std::chrono::steady_clock::now() + kSendWait;
    if (!LineTakesData(deadline)) {
        throw SerialError(RefuseStalledSend());
    }
    if (reader_) {
        reader_->StartReply(expected);
        WriteToDescriptor(bytes, deadline);
    } else {
        if (gate_) {
            gate_->StartReply(expected);
        }
        WriteToDriver(bytes, deadline);
    }
}

bool LocalTransport::LineTakesData(std::chrono::steady_clock::time_point deadline) {
#ifdef Q_OS_UNIX
    // Bytes of earlier sends still waiting in the driver are fine as long as they leave; a
    // queue that does not move at all is a line that has stopped (a serial driver takes a few
    // kilobytes before it refuses a write, which at 1200 bit/s would hide the fault for
    // minutes and then send stale frames).
    const int descriptor = static_cast<int>(port_.handle());
    int queued = 0;
    if (ioctl(descriptor, TIOCOUTQ, &queued) != 0 || queued == 0) {
        return true;
    }
    const int before = queued;
    while (std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 5);
        if (ioctl(descriptor, TIOCOUTQ, &queued) != 0 || queued < before) {
            return true;
        }
    }
    return false;
#else
    (void)deadline;
    return true;
#endif
}

void LocalTransport::WriteToDriver(const QByteArray& bytes,
                                   std::chrono::steady_clock::time_point deadline) {
    if (port_.write(bytes) != bytes.size()) {
        const QString reason = port_.errorString();
        throw SerialError(QStringLiteral("串口 %1：发送失败（%2）").arg(device_, reason));
    }
    // Hand the bytes to the driver now: a pause of this thread must not hold them back.
    while (port_.bytesToWrite() > 0) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!port_.waitForBytesWritten(
                static_cast<int>(std::max<long long>(remaining.count(), 1)))) {
            const bool timedOut =
                port_.error() == QSerialPort::NoError || port_.error() == QSerialPort::TimeoutError;
            throw SerialError(timedOut ? RefuseStalledSend()
                                       : DescribeSendFailure(port_.errorString()));
        }
    }
}

void LocalTransport::WriteToDescriptor(const QByteArray& bytes,
                                       std::chrono::steady_clock::time_point deadline) {
#ifdef Q_OS_UNIX
    // The descriptor is non-blocking: the driver takes what it has room for at once, and for
    // the rest this waits for room until the deadline.
    const int descriptor = static_cast<int>(port_.handle());
    const char* next = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw SerialError(DescribeSendFailure(QString::fromLocal8Bit(std::strerror(errno))));
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            throw SerialError(RefuseStalledSend());
        }
        pollfd writable{descriptor, POLLOUT, 0};
        poll(&writable, 1, static_cast<int>(remaining.count()));
    }
#else
    WriteToDriver(bytes, deadline);
#endif
}

QString LocalTransport::RefuseStalledSend() {
    if (!QFileInfo::exists(device_)) {
        return DescribeSendFailure(QString());
    }
    // The port stays open: the device is there, only its line does not move. What it did not
    // take is dropped, frames half sent included, so that nothing stale goes out once it moves
    // again; the next send tries afresh.
    port_.clear(QSerialPort::Output);
    port_.clearError();
    return QStringLiteral("串口 %1 发送失败：设备在 %2 毫秒内没有接受数据，这一帧没有发出")
        .arg(device_)
        .arg(kSendWait.count());
}

QString LocalTransport::DescribeSendFailure(const QString& reason) {
    // A device that went away while writing has already been closed with its reason.
    if (!Fault().isEmpty()) {
        return Fault();
    }
    const QString text =
        QFileInfo::exists(device_) && !reason.isEmpty() ? reason : QStringLiteral("设备已不存在");
    port_.clearError();
    SetFault(QStringLiteral("串口 %1 通讯中断：%2").arg(device_, text));
    // What the line did not take is dropped, so that closing does not wait for it to drain
    // (a serial driver waits up to 30 s for its output queue at close).
    port_.clear(QSerialPort::Output);
    ClosePort();
    return Fault();
}

void LocalTransport::CheckLineSettings(const LineSettings& wanted, WarningSink report) {
    const QString warning = DescribeLineSettingsMismatch(NativeHandle(), device_, wanted);
    if (!warning.isEmpty()) {
        report(warning);
    }
}

void LocalTransport::OnReadyRead() {
    if (draining_) {
        return;
    }
    if (gate_) {
        // Counted before the gate may hand over: the owner reads at once, inside Arrived().
        const qint64 waiting = port_.bytesAvailable();
        const qint64 added = std::max<qint64>(waiting - gateCounted_, 0);
        gateCounted_ = waiting;
        gate_->Arrived(static_cast<std::size_t>(added));
        return;
    }
    emit DataArrived();
}

void LocalTransport::OnReaderData() {
    if (!reader_) {
        return;  // a notice from a reader that has since stopped
    }
    reader_->Acknowledge();
    if (reader_->Available() > 0) {
        emit DataArrived();
    }
}

void LocalTransport::OnReaderFailed() {
    if (!reader_ || reader_->Failure() == 0) {
        return;  // from a reader that has since stopped, or an earlier opening
    }
    FailWhileOpen();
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
    port_.clearError();
    FailWhileOpen();
}

void LocalTransport::FailWhileOpen() {
    // A vanished device makes the port report errors without end; close it at the first.
    // The port's own error text here is whatever the last failed call left behind.
    const QString reason =
        QFileInfo::exists(device_) ? QStringLiteral("设备读写出错") : QStringLiteral("设备已断开");
    SetFault(QStringLiteral("串口 %1 通讯中断：%2").arg(device_, reason));
    ClosePort();
    emit Lost();
}

}  // namespace lumacor
