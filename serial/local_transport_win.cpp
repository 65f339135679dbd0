#include <QFileInfo>
#include <algorithm>
#include <utility>

#include "serial/local_transport.h"
#include "serial/port_messages.h"
#include "serial/reply_gate.h"
#include "serial/serial_error.h"

namespace lumacor {

namespace {

// QSerialPort reports a device another program holds as a permission error about a lock.
bool HeldByAnotherProgram(const QSerialPort& port) {
    const QString reason = port.errorString();
    return port.error() == QSerialPort::PermissionError &&
           (reason.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
            reason.contains(QLatin1String("busy"), Qt::CaseInsensitive));
}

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
    if (port_.isOpen()) {
        StartGate(port_.baudRate());
    }
}

void LocalTransport::StartGate(int baudRate) {
    // QSerialPort hands over a byte or two at a time: the gate holds them back until a reply
    // is whole, so that the owner sees a reply, not each of its bytes.
    gateCounted_ = 0;
    gate_.reset();
    if (!handOverLengths_.empty()) {
        gate_ =
            std::make_unique<ReplyGate>(handOverLengths_, baudRate, [this] { emit dataArrived(); });
    }
}

void LocalTransport::ClosePort() {
    gate_.reset();
    if (port_.isOpen()) {
        port_.close();
    }
}

bool LocalTransport::IsOpen() const {
    return port_.isOpen();
}

qintptr LocalTransport::NativeHandle() const {
    return port_.isOpen() ? reinterpret_cast<qintptr>(port_.handle()) : -1;
}

void LocalTransport::Close() {
    ClosePort();
}

void LocalTransport::Open(const QString& device, const LineSettings& settings,
                          qint64 readBufferSize) {
    device_ = device;
    ClearFault();
    port_.setPortName(device_);
    port_.setBaudRate(settings.baudRate);
    port_.setParity(settings.parity);
    port_.setDataBits(settings.dataBits);
    port_.setStopBits(settings.stopBits);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(readBufferSize);
    port_.clearError();
    opening_ = true;
    const bool opened = port_.open(QIODevice::ReadWrite);
    opening_ = false;
    if (!opened) {
        const QString description = DescribeOpenFailure();
        const bool held = HeldByAnotherProgram(port_);
        port_.clearError();
        throw SerialError(description,
                          held ? SerialError::Cause::kDeviceHeld : SerialError::Cause::kOther);
    }
    StartGate(settings.baudRate);
}

QString LocalTransport::DescribeOpenFailure() const {
    const QString reason = port_.errorString();
    switch (port_.error()) {
        case QSerialPort::DeviceNotFoundError:
            return port_messages::Missing(device_, reason);
        case QSerialPort::PermissionError:
            return HeldByAnotherProgram(port_) ? port_messages::Held(device_, reason)
                                               : port_messages::NoPermission(device_, reason);
        default:
            if (!QFileInfo::exists(device_)) {
                return port_messages::Missing(device_, reason);
            }
            return port_messages::OpenFailed(device_, reason);
    }
}

void LocalTransport::ApplySettings(const LineSettings& wanted) {
    // Only what differs is changed.
    const auto check = [this](bool ok, const char* what) {
        if (!ok) {
            const QString reason = port_.errorString();
            port_.clearError();
            throw SerialError(port_messages::CannotSet(device_, QString::fromUtf8(what), reason));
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
    const qint64 count = port_.read(into, maximum);
    gateCounted_ = std::max<qint64>(gateCounted_ - std::max<qint64>(count, 0), 0);
    return count;
}

void LocalTransport::Write(const QByteArray& bytes) {
    const std::size_t expected = std::exchange(expectedReply_, 0);
    if (gate_) {
        gate_->StartReply(expected);
    }
    WriteToDriver(bytes, std::chrono::steady_clock::now() + kSendWait);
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

void LocalTransport::DropUnsentOutput() {
    port_.clear(QSerialPort::Output);
    port_.clearError();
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
    emit dataArrived();
}

void LocalTransport::OnErrorOccurred(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::ReadError:
        case QSerialPort::ResourceError:
        case QSerialPort::WriteError:
            break;
        default:
            // Open and settings failures are reported by the operation that caused them; a
            // timeout is a poll of the driver that found nothing waiting.
            return;
    }
    if (opening_ || !port_.isOpen()) {
        return;
    }
    port_.clearError();
    FailWhileOpen();
}

}  // namespace lumacor
