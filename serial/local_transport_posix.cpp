#include <algorithm>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/line_reader.h"
#include "serial/local_line.h"
#include "serial/local_transport.h"
#include "serial/port_messages.h"
#include "serial/serial_error.h"
#include "serial/termios_line.h"

namespace lumacor {

LocalTransport::LocalTransport(QObject* parent) : PortTransport(parent) {}

LocalTransport::~LocalTransport() {
    ClosePort();
}

void LocalTransport::SetHandOverLengths(std::vector<std::size_t> lengths) {
    handOverLengths_ = std::move(lengths);
}

void LocalTransport::ClosePort() {
    // The reader stops before the descriptor it polls is closed.
    reader_.reset();
    line_.reset();
}

bool LocalTransport::IsOpen() const {
    return line_ != nullptr;
}

qintptr LocalTransport::NativeHandle() const {
    return line_ ? line_->Descriptor() : -1;
}

void LocalTransport::Close() {
    ClosePort();
}

void LocalTransport::Open(const QString& device, const LineSettings& settings, qint64) {
    ClosePort();
    device_ = device;
    ClearFault();
    // The reader keeps what it reads until it is taken, so the owner's buffer size bounds each
    // read (CMSComm), not the reader.
    auto line = std::make_unique<LocalLine>(device_, device_, settings);
    // The reader's notices come from its thread; they reach this one through the event loop.
    auto reader = std::make_unique<LineReader>(
        line->Descriptor(), handOverLengths_, line->Settings(), settings,
        [this] {
            QMetaObject::invokeMethod(this, &LocalTransport::OnReaderData, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(this, &LocalTransport::OnReaderFailed, Qt::QueuedConnection);
        });
    if (!reader->Started()) {
        throw SerialError(port_messages::OpenFailed(
            device_, QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EAGAIN))));
    }
    line_ = std::move(line);
    reader_ = std::move(reader);
}

void LocalTransport::ApplySettings(const LineSettings& wanted) {
    if (!line_) {
        return;
    }
    const QString unsupported = UnsupportedLineSetting(wanted);
    if (!unsupported.isEmpty()) {
        throw SerialError(
            port_messages::CannotSet(device_, unsupported, QStringLiteral("本机串口不支持")));
    }
    if (const int error = reader_->ApplySettings(wanted); error != 0) {
        throw SerialError(port_messages::CannotSet(device_, QStringLiteral("线路参数"),
                                                   QString::fromLocal8Bit(std::strerror(error))));
    }
}

void LocalTransport::TakeInPending() {
    if (reader_ && reader_->Available() == 0) {
        reader_->TakeInPending();
    }
}

qint64 LocalTransport::BytesAvailable() const {
    return reader_ ? static_cast<qint64>(reader_->Available()) : 0;
}

qint64 LocalTransport::Read(char* into, qint64 maximum) {
    return reader_ ? static_cast<qint64>(reader_->Take(into, static_cast<std::size_t>(maximum)))
                   : 0;
}

void LocalTransport::Write(const QByteArray& bytes) {
    const std::size_t expected = std::exchange(expectedReply_, 0);
    if (!line_) {
        throw SerialError(DescribeSendFailure(QString()));
    }
    const auto deadline = std::chrono::steady_clock::now() + kSendWait;
    if (!LineTakesData(deadline)) {
        throw SerialError(RefuseStalledSend());
    }
    reader_->StartReply(expected);
    WriteToDescriptor(bytes, deadline);
}

bool LocalTransport::LineTakesData(std::chrono::steady_clock::time_point deadline) {
    // Bytes of earlier sends still waiting in the driver are fine as long as they leave; a
    // queue that does not move at all is a line that has stopped (a serial driver takes a few
    // kilobytes before it refuses a write, which at 1200 bit/s would hide the fault for
    // minutes and then send stale frames).
    const int descriptor = line_->Descriptor();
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
}

void LocalTransport::WriteToDescriptor(const QByteArray& bytes,
                                       std::chrono::steady_clock::time_point deadline) {
    // The descriptor is non-blocking: the driver takes what it has room for at once, and for
    // the rest this waits for room until the deadline.
    const int descriptor = line_->Descriptor();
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
}

void LocalTransport::DropUnsentOutput() {
    if (line_) {
        tcflush(line_->Descriptor(), TCOFLUSH);
    }
}

void LocalTransport::OnReaderData() {
    if (!reader_) {
        return;  // a notice from a reader that has since stopped
    }
    reader_->Acknowledge();
    if (reader_->Available() > 0) {
        emit dataArrived();
    }
}

void LocalTransport::OnReaderFailed() {
    if (!reader_ || reader_->Failure() == 0) {
        return;  // from a reader that has since stopped, or an earlier opening
    }
    FailWhileOpen();
}

}  // namespace lumacor
