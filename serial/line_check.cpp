/*
 * Reads the line settings back from the driver and words a warning for what differs from those
 * asked for. DescribeLineSettingsMismatch first rules out handles it cannot judge, then passes the
 * termios it read to LineSettingsMismatches, which compares parity and speed but not data or stop
 * bits. Without Q_OS_UNIX both public functions are stubs that report nothing.
 */
#include "serial/line_check.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace lumacor {

#ifdef Q_OS_UNIX
namespace {

// Unix98 pty slaves use majors 136 to 143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// termios speeds are symbolic constants, so the number has to be mapped. B0 stands for a rate
// outside this list and makes the caller skip the speed comparison.
speed_t SpeedConstant(qint32 baudRate) {
    switch (baudRate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// Mark and space are PARENB with CMSPAR, and PARODD set means mark. Where CMSPAR is not defined,
// sticky stays false and neither of the two can match.
bool HasParity(const termios& line, QSerialPort::Parity parity) {
    const bool enabled = line.c_cflag & PARENB;
    const bool odd = line.c_cflag & PARODD;
#ifdef CMSPAR
    const bool sticky = line.c_cflag & CMSPAR;
#else
    const bool sticky = false;
#endif
    switch (parity) {
        case QSerialPort::NoParity:
            return !enabled;
        case QSerialPort::EvenParity:
            return enabled && !odd && !sticky;
        case QSerialPort::OddParity:
            return enabled && odd && !sticky;
        case QSerialPort::MarkParity:
            return enabled && odd && sticky;
        case QSerialPort::SpaceParity:
            return enabled && !odd && sticky;
    }
    return false;
}

}  // namespace

QStringList LineSettingsMismatches(const termios& line, const LineSettings& wanted) {
    QStringList mismatches;
    if (!HasParity(line, wanted.parity)) {
        mismatches << QStringLiteral("校验方式未生效");
    }
    const speed_t wantedSpeed = SpeedConstant(wanted.baudRate);
    // Input and output speed are stored separately, so both must match; 14400 maps to B0 and is
    // passed over.
    if (wantedSpeed != B0 &&
        (cfgetospeed(&line) != wantedSpeed || cfgetispeed(&line) != wantedSpeed)) {
        mismatches << QStringLiteral("波特率 %1 未生效").arg(wanted.baudRate);
    }
    return mismatches;
}

bool IsPseudoTerminal(qintptr handle) {
    struct stat status {};
    if (handle < 0 || fstat(static_cast<int>(handle), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast;
}

QString DescribeLineSettingsMismatch(qintptr handle, const QString& device,
                                     const LineSettings& wanted) {
    termios line{};
    // A negative handle is a closed port. When the settings cannot be read, the result is empty
    // rather than a warning.
    if (handle < 0 || IsPseudoTerminal(handle) || tcgetattr(static_cast<int>(handle), &line) != 0) {
        return {};
    }
    const QStringList mismatches = LineSettingsMismatches(line, wanted);
    if (mismatches.isEmpty()) {
        return {};
    }
    return QStringLiteral("串口 %1 的驱动没有采用所设的线路参数（%2），与监控单元的通讯可能失败。")
        .arg(device, mismatches.join(QStringLiteral("；")));
}

#else

bool IsPseudoTerminal(qintptr) {
    return false;
}

QString DescribeLineSettingsMismatch(qintptr, const QString&, const LineSettings&) {
    return {};
}

#endif

}  // namespace lumacor
