#pragma once

namespace lumacor::platform {

// Holds the user-interface thread for `milliseconds` after a frame went out, so the unit has
// time to act on it before the next one. The windows keep painting and timers keep running,
// but the operator's input is swallowed: nothing typed or clicked during the pause is acted
// on, neither during it nor afterwards. A busy cursor shows meanwhile. Returns true no sooner
// than `milliseconds` after the call; returns false at once when the program is ending (the
// application was told to quit, by a signal for example), and the caller then sends nothing
// more.
bool PauseIgnoringInput(int milliseconds);

}  // namespace lumacor::platform
