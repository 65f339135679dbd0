#pragma once

#include <QKeyEvent>

namespace lumacor {

// Esc without modifiers closes a record window, as it closes a dialog. Widgets that use Esc
// themselves (an open drop-down list, a calendar pop-up) take it first.
inline bool IsCloseKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
}

}  // namespace lumacor
