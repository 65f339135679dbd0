#pragma once

#include <QString>

namespace lumacor {

// A holder that is killed cannot put its line back, and a pseudo-terminal keeps what it was
// given while its far end stays: its driver drops PARENB but keeps PARODD and CMSPAR, and
// asking such a line for the same speed and mark parity again is refused ("Invalid argument")
// for every later opening. This clears the parity bits such a holder left on `device`, so that
// an opening can set its own. Returns true when it changed the line; false when there was
// nothing to clear, the device is no terminal, or the platform has no such settings.
// Call it only once an opening has failed on a device nobody else holds.
bool ClearLeftoverParity(const QString& device);

}  // namespace lumacor
