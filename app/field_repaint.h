#pragma once

class QWidget;

namespace lumacor {

// Lets a value field that changes with every poll repaint alone. A label is see-through: each
// change of its text makes Qt repaint, in its rectangle, the window and every control beneath
// it (the group box around it, title text included) before the label itself. This makes the
// label opaque: it paints a picture of what lies beneath it, taken once when it is shown (and
// again when the style or palette changes), and Qt then repaints the label and nothing else.
// It looks exactly the same. Controls other than labels are left as they are.
void MakeRepaintAlone(QWidget* field);

}  // namespace lumacor
