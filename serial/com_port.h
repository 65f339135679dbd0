#pragma once

#include <QString>

namespace lumacor {

// The device that stands for COM port `port`: what SetComPortDevice chose for it, or the
// platform's own name (COM1 on Windows, /dev/ttyS0 on Linux for port 1).
QString ComPortDevice(int port);
// Points COM port `port` at `device` for the rest of the run; an empty device restores the
// platform's own name.
void SetComPortDevice(int port, const QString& device);

}  // namespace lumacor
