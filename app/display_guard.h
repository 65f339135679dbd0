#pragma once

#include <QString>
#include <QtGlobal>

namespace lumacor {

// What the operator reads when the windows have no display to go to: which display was asked
// for (from DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM as given) and what to do instead.
QString UnusableDisplayText();

// Held while the QApplication is built. Qt ends the process with a fatal message (and a core)
// when its platform plug-in cannot reach a display; while a guard is held, that message ends
// the program instead with UnusableDisplayText() and Qt's own words after it on standard
// error, exit status kUnusableDisplayExit and no core. Qt's other messages meanwhile are held
// back and passed on when the guard goes, so an application that did start loses none.
class DisplayGuard {
  public:
    static constexpr int kUnusableDisplayExit = 3;

    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace lumacor
