/*
 * Opens the device by itself for a moment, clears whatever parity bits its termios still carries,
 * and closes it again.
 */
#include "serial/line_leftovers.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#endif

namespace lumacor {

bool ClearLeftoverParity(const QString& device) {
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device);
    // O_NONBLOCK keeps the open from waiting for carrier; O_NOCTTY keeps the line from becoming
    // the process's controlling terminal.
    const int line = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
        return false;
    }
    tcflag_t parityBits = PARENB | PARODD;
#ifdef CMSPAR
    parityBits |= CMSPAR;
#endif
    termios settings{};
    bool cleared = false;
    if (::isatty(line) && ::tcgetattr(line, &settings) == 0 && (settings.c_cflag & parityBits)) {
        settings.c_cflag &= ~parityBits;
        cleared = ::tcsetattr(line, TCSANOW, &settings) == 0;
    }
    ::close(line);
    return cleared;
#else
    Q_UNUSED(device);
    return false;
#endif
}

}  // namespace lumacor
