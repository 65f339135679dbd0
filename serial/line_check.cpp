/*
 * Compares what the terminal driver reports with the settings asked for and words the differences
 * as one warning. DescribeLineSettingsMismatch reads the driver's state and leaves the comparison
 * to LineSettingsMismatches; outside Unix the functions are stubs that report nothing.
 */
#include "serial/line_check.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "serial/termios_line.h"
#endif

namespace lumacor {

#ifdef Q_OS_UNIX
namespace {

// Unix98 pty slaves use majors 136 to 143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool HasParity(const termios& line, QSerialPort::Parity parity) {
    if (parity == QSerialPort::NoParity) {
        return !(line.c_cflag & PARENB);
    }
    // The whole masked group must match, so a driver that turns parity on but keeps another kind
    // still counts as a mismatch.
    return (line.c_cflag & AllParityBits()) == ParityBits(parity);
}

}  // namespace

QStringList LineSettingsMismatches(const termios& line, const LineSettings& wanted) {
    QStringList mismatches;
    if (!HasParity(line, wanted.parity)) {
        mismatches << QStringLiteral("校验方式未生效");
    }
    const speed_t wantedSpeed = SpeedConstant(wanted.baudRate);
    // A rate for which SpeedConstant gives B0 is not compared. Otherwise input and output are both
    // checked, and one differing is enough.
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
    // The pseudo-terminal test comes before the settings are read, and a failed read gives no
    // warning, as nothing is then known.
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
