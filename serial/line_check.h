#pragma once

#include <QString>
#include <QStringList>

#include "serial/line_settings.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#endif

namespace lumacor {

// Some adapters' drivers accept a parity or speed and silently keep their own. These read
// the settings back from the driver and say what did not take.

#ifdef Q_OS_UNIX
// What in `line` differs from `wanted`: parity and bit rate, each a short text.
QStringList LineSettingsMismatches(const termios& line, const LineSettings& wanted);
#endif

// True when `handle` is a pseudo-terminal, which is no serial line and never keeps a parity.
bool IsPseudoTerminal(qintptr handle);

// A warning naming `device` when the open port's driver did not take `wanted`; empty when it
// did, when the device is a pseudo-terminal, or when the platform cannot tell.
QString DescribeLineSettingsMismatch(qintptr handle, const QString& device,
                                     const LineSettings& wanted);

}  // namespace lumacor
