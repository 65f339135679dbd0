#pragma once

class QWidget;

namespace lumacor::platform {

// Draws a value field as old (greyed, its text kept readable and, where it is an edit box,
// still selectable) or as current again. One look for every window that shows values a reply
// no longer backs.
void SetStaleLook(QWidget* field, bool stale);

}  // namespace lumacor::platform
