#pragma once

#include <QString>

#include "serial/line_settings.h"

#include <termios.h>

namespace lumacor {

// An open local serial line (or pseudo-terminal) on POSIX: its descriptor, held for this
// process alone, and the settings it had before, put back when it closes.
//
// The hold is an exclusive advisory lock (flock) on the open descriptor: another port of this
// program, in this process or another, is refused the device while it is held, and the lock
// ends with the descriptor, so a holder killed in any way never leaves the device locked. (A
// terminal's exclusive mode, TIOCEXCL, would outlive a killed holder on a pseudo-terminal whose
// far end stays, and would refuse every later opening of its user.)
class LocalLine {
  public:
    // Opens `path` non-blocking, takes the lock and sets `settings` as a raw line with VMIN 1
    // and VTIME 0. Throws SerialError naming `device` (the name the operator gave).
    LocalLine(const QString& device, const QString& path, const LineSettings& settings);
    // Puts the earlier settings back (as far as the device still takes them) and closes.
    ~LocalLine();
    LocalLine(const LocalLine&) = delete;
    LocalLine& operator=(const LocalLine&) = delete;

    int Descriptor() const { return descriptor_; }
    // The settings set at the opening.
    const termios& Settings() const { return opened_; }

  private:
    [[noreturn]] void Refuse(const QString& description, int error);

    int descriptor_ = -1;
    termios before_{};
    termios opened_{};
};

}  // namespace lumacor
