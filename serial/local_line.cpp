#include "serial/local_line.h"

#include <QFile>
#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/device_holder.h"
#include "serial/port_messages.h"
#include "serial/serial_error.h"
#include "serial/termios_line.h"

namespace lumacor {

namespace {

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

using Describe = QString (*)(const QString& device, const QString& reason);

struct OpenFailure {
    int error;
    Describe describe;
};

constexpr std::array<OpenFailure, 5> kOpenFailures{{
    {ENOENT, port_messages::Missing},
    {ENODEV, port_messages::Missing},
    {ENXIO, port_messages::Missing},
    {EACCES, port_messages::NoPermission},
    {EPERM, port_messages::NoPermission},
}};

// A device held by another program: who holds it, where the system says, else its reason.
[[noreturn]] void RefuseHeld(const QString& device, const QString& holder, int error) {
    throw SerialError(port_messages::Held(device, holder.isEmpty() ? SystemReason(error) : holder),
                      SerialError::Cause::kDeviceHeld);
}

[[noreturn]] void RefuseOpening(const QString& device, const QString& path, int error) {
    if (error == EBUSY) {
        // Exclusive mode, set by a program that takes no lock.
        RefuseHeld(device, DeviceOpener(path), error);
    }
    const auto found = std::find_if(kOpenFailures.begin(), kOpenFailures.end(),
                                    [error](const OpenFailure& row) { return row.error == error; });
    const Describe describe =
        found != kOpenFailures.end() ? found->describe : port_messages::OpenFailed;
    throw SerialError(describe(device, SystemReason(error)));
}

}  // namespace

LocalLine::LocalLine(const QString& device, const QString& path, const LineSettings& settings) {
    const QString unsupported = UnsupportedLineSetting(settings);
    if (!unsupported.isEmpty()) {
        throw SerialError(
            port_messages::CannotSet(device, unsupported, QStringLiteral("本机串口不支持")));
    }
    descriptor_ =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0) {
        RefuseOpening(device, path, errno);
    }
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor_);
        if (error == EWOULDBLOCK) {
            RefuseHeld(device, DeviceLockHolder(path), error);
        }
        RefuseOpening(device, path, error);
    }
    // Programs that hold a device by a lock file rather than a lock on it.
    if (const QString holder = DeviceLockFileHolder(device, path); !holder.isEmpty()) {
        ::close(descriptor_);
        RefuseHeld(device, holder, EBUSY);
    }
    if (::tcgetattr(descriptor_, &before_) != 0) {
        const int error = errno;
        ::close(descriptor_);
        throw SerialError(port_messages::NotASerialLine(device, SystemReason(error)));
    }
    termios wanted = before_;
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    if (const int error = SetTerminal(descriptor_, *ComposeLine(wanted, settings), opened_);
        error != 0) {
        ::close(descriptor_);
        throw SerialError(
            port_messages::CannotSet(device, QStringLiteral("线路参数"), SystemReason(error)));
    }
    // Parity bits without PARENB mean nothing; a pseudo-terminal keeps them after a holder that
    // was killed with mark parity set. They are not what this line is given back.
    if (!(before_.c_cflag & PARENB)) {
        before_.c_cflag &= ~AllParityBits();
    }
}

LocalLine::~LocalLine() {
    // Bytes still on their way out keep the speed they were sent at: the earlier settings are
    // put back only once the line has sent everything (a new speed would garble the rest).
    int queued = 0;
    if (::ioctl(descriptor_, TIOCOUTQ, &queued) == 0 && queued == 0) {
        ::tcsetattr(descriptor_, TCSANOW, &before_);
    }
    ::close(descriptor_);
}

}  // namespace lumacor
