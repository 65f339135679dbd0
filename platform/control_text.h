#pragma once

#include <QString>

class QWidget;

namespace lumacor::platform {

// The text a control shows, read and written the same way for every kind of control: a static
// text's or edit box's text, a button's caption, a group box's title, a drop-down list's
// selected item. Multi-line edit boxes take and give line breaks as
// CR LF, the form the rest of the system builds its texts in; they show them as lines.

QString ControlText(const QWidget* control);

// Sets the text unless the control shows it already, so that an unchanged control is neither
// repainted nor has its cursor or scroll position reset. Returns whether the control changed.
// Drop-down lists are not set this way: their items are chosen by index.
bool SetControlText(QWidget* control, const QString& text);

// A CR LF text as a multi-line edit box shows it, and back.
QString ToEditLines(const QString& text);
QString FromEditLines(const QString& lines);

}  // namespace lumacor::platform
