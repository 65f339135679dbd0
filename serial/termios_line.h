#pragma once

#include <QString>
#include <optional>

#include "serial/line_settings.h"

#include <termios.h>

namespace lumacor {

// The one translation of LineSettings into a POSIX terminal's settings, shared by the port that
// sets them and the check that reads them back.

// The speed constant of `baudRate`; B0 when the terminal interface has none for it.
speed_t SpeedConstant(qint32 baudRate);

// The c_cflag bits that stand for `parity` (mark parity: PARENB | PARODD | CMSPAR).
tcflag_t ParityBits(QSerialPort::Parity parity);
// Every c_cflag bit a parity may use.
tcflag_t AllParityBits();

// What of `settings` a terminal cannot be set to, as a short text ("波特率 250000"); empty when
// all of it can.
QString UnsupportedLineSetting(const LineSettings& settings);

// `base` as a raw line (no echo, no line editing, no translation, no flow control, the modem
// lines ignored) with `settings`; VMIN and VTIME are kept from `base`. Nothing when
// UnsupportedLineSetting(settings) is not empty.
std::optional<termios> ComposeLine(const termios& base, const LineSettings& settings);

// Sets the terminal `descriptor` to `wanted` at once and reads back into `actual` what it
// took (a pseudo-terminal keeps no parity). 0, or the errno of the failure.
//
// A pseudo-terminal drops PARENB but keeps PARODD and CMSPAR, and asked for that same parity
// again from there it refuses the whole change ("Invalid argument"); such a line is given its
// settings once those leftover bits are cleared.
int SetTerminal(int descriptor, const termios& wanted, termios& actual);

}  // namespace lumacor
