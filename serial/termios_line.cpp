/*
 * Turns line settings into termios flags and applies them to a terminal. ComposeLine() first asks
 * UnsupportedLineSetting() and then builds the whole structure from the tables and ParityBits(),
 * touching no device. SetTerminal() is the step that does: it writes the structure, retries once
 * when leftover parity bits got in the way, and reads back what the terminal holds.
 */
#include "serial/termios_line.h"

#include <cerrno>

#include <algorithm>
#include <array>
#include <utility>

namespace lumacor {

namespace {

// B0 has no row here, which leaves it free to mean "not found" in SpeedConstant().
constexpr std::array<std::pair<qint32, speed_t>, 19> kSpeeds{{
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
}};

constexpr std::array<std::pair<QSerialPort::DataBits, tcflag_t>, 4> kSizes{{
    {QSerialPort::Data5, CS5},
    {QSerialPort::Data6, CS6},
    {QSerialPort::Data7, CS7},
    {QSerialPort::Data8, CS8},
}};

#ifdef CMSPAR
constexpr tcflag_t kSticky = CMSPAR;
#else
// Zero also serves as the test in UnsupportedLineSetting(). Without that test mark parity would
// come out as plain odd and space as plain even.
constexpr tcflag_t kSticky = 0;  // no mark or space parity on this system
#endif

}  // namespace

speed_t SpeedConstant(qint32 baudRate) {
    const auto found = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                    [baudRate](const auto& row) { return row.first == baudRate; });
    return found != kSpeeds.end() ? found->second : B0;
}

tcflag_t ParityBits(QSerialPort::Parity parity) {
    switch (parity) {
        case QSerialPort::NoParity:
            return 0;
        case QSerialPort::EvenParity:
            return PARENB;
        case QSerialPort::OddParity:
            return PARENB | PARODD;
        case QSerialPort::MarkParity:
            return PARENB | PARODD | kSticky;
        case QSerialPort::SpaceParity:
            return PARENB | kSticky;
    }
    return 0;
}

tcflag_t AllParityBits() {
    return PARENB | PARODD | kSticky;
}

// Names only the first setting that fails, in the order speed, parity, stop bits, data bits.
QString UnsupportedLineSetting(const LineSettings& settings) {
    if (SpeedConstant(settings.baudRate) == B0) {
        return QStringLiteral("波特率 %1").arg(settings.baudRate);
    }
    if (kSticky == 0 && (settings.parity == QSerialPort::MarkParity ||
                         settings.parity == QSerialPort::SpaceParity)) {
        return QStringLiteral("校验方式");
    }
    if (settings.stopBits == QSerialPort::OneAndHalfStop) {
        return QStringLiteral("1.5 个停止位");
    }
    const bool knownSize = std::any_of(kSizes.begin(), kSizes.end(), [&](const auto& row) {
        return row.first == settings.dataBits;
    });
    return knownSize ? QString() : QStringLiteral("数据位 %1").arg(int(settings.dataBits));
}

std::optional<termios> ComposeLine(const termios& base, const LineSettings& settings) {
    if (!UnsupportedLineSetting(settings).isEmpty()) {
        return std::nullopt;
    }
    termios line = base;
    // Saved because cfmakeraw() may overwrite both with its own read behaviour.
    const cc_t minimum = base.c_cc[VMIN];
    const cc_t time = base.c_cc[VTIME];
    cfmakeraw(&line);
    line.c_cc[VMIN] = minimum;
    line.c_cc[VTIME] = time;
    // Bytes with a parity error are passed on as received, not turned into NULs.
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // Cleared before anything is set, as the size is a field of several bits: on Linux a leftover
    // CS6 (0x10) joined with CS7 (0x20) would read as CS8 (0x30).
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS | AllParityBits());
    line.c_cflag |= CLOCAL | CREAD | ParityBits(settings.parity);
    // The search always finds a row: a size missing from kSizes was turned away at the top.
    line.c_cflag |= std::find_if(kSizes.begin(), kSizes.end(), [&](const auto& row) {
                        return row.first == settings.dataBits;
                    })->second;
    if (settings.stopBits == QSerialPort::TwoStop) {
        line.c_cflag |= CSTOPB;
    }
    const speed_t speed = SpeedConstant(settings.baudRate);
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
    return line;
}

namespace {

// True for a line with parity switched off that still carries PARODD or the sticky bit.
bool HasLeftoverParity(const termios& line) {
    return !(line.c_cflag & PARENB) && (line.c_cflag & AllParityBits()) != 0;
}

}  // namespace

int SetTerminal(int descriptor, const termios& wanted, termios& actual) {
    if (tcsetattr(descriptor, TCSANOW, &wanted) != 0) {
        // Kept at once, since the calls below may change errno; it is also what the caller gets
        // when the retry fails.
        const int error = errno;
        termios now{};
        // The retry is only for a refused change that asks for parity on a line with leftover
        // bits; any other failure is returned as it is.
        if (error != EINVAL || !(wanted.c_cflag & PARENB) || tcgetattr(descriptor, &now) != 0 ||
            !HasLeftoverParity(now)) {
            return error;
        }
        // Only the parity bits change in this step, the rest stays as read. If the second call
        // below then fails, the line is left with these bits cleared.
        now.c_cflag &= ~AllParityBits();
        if (tcsetattr(descriptor, TCSANOW, &now) != 0 ||
            tcsetattr(descriptor, TCSANOW, &wanted) != 0) {
            return error;
        }
    }
    // Read back because tcsetattr() reports success even when only part of the change was made.
    return tcgetattr(descriptor, &actual) == 0 ? 0 : errno;
}

}  // namespace lumacor
