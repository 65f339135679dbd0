/*
 * Reads and writes the text of a control through its base class pointer, trying one widget type
 * after another until a cast fits. Writing compares with the present text first, and multi-line
 * text is converted between CR LF outside and LF inside the widget on both paths.
 */
#include "platform/control_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace lumacor::platform {
namespace {

// The getter and setter are member pointers, so one comparison serves every widget type; the
// setter runs only when the texts differ.
template <class Widget, class Get, class Set>
bool Replace(Widget* widget, const QString& text, Get get, Set set) {
    if ((widget->*get)() == text) {
        return false;
    }
    (widget->*set)(text);
    return true;
}

}  // namespace

QString ToEditLines(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

// Expects bare LF, as toPlainText gives it; a text already holding CR LF would come out with CR CR
// LF.
QString FromEditLines(const QString& lines) {
    QString text = lines;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

QString ControlText(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        return label->text();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return edit->text();
    }
    if (const auto* lines = qobject_cast<const QPlainTextEdit*>(control)) {
        return FromEditLines(lines->toPlainText());
    }
    if (const auto* list = qobject_cast<const QComboBox*>(control)) {
        return list->currentText();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        return group->title();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        // A button showing a picture keeps its caption as its accessible name.
        return button->text().isEmpty() ? button->accessibleName() : button->text();
    }
    // Reached for a null control as well, since qobject_cast passes null through.
    return {};
}

bool SetControlText(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return Replace(label, text, &QLabel::text, &QLabel::setText);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return Replace(edit, text, &QLineEdit::text, &QLineEdit::setText);
    }
    if (auto* lines = qobject_cast<QPlainTextEdit*>(control)) {
        // Converted before comparing, because toPlainText returns LF: otherwise an unchanged text
        // of several lines would look different each time and be set again.
        return Replace(lines, ToEditLines(text), &QPlainTextEdit::toPlainText,
                       &QPlainTextEdit::setPlainText);
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        return Replace(group, text, &QGroupBox::title, &QGroupBox::setTitle);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return Replace(button, text, &QAbstractButton::text, &QAbstractButton::setText);
    }
    // Drop-down lists and null controls end here, reported as unchanged.
    return false;
}

}  // namespace lumacor::platform
