/*
 * Turns a dialog template into a live Qt dialog and routes its events to virtual handlers. The
 * constructor sets font and size, then creates the controls, wires the buttons and fixes the tab
 * order. The first setVisible(true) fits the dialog to the screen, runs OnInitDialog and places
 * the focus, in that order. Timer ticks, button clicks and system commands pass through the
 * Deliver methods, which call their handlers inside RunAtEdge, so overriding that one method
 * surrounds them all.
 */
#include "platform/template_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include "platform/control_text.h"
#include "platform/dialog_fit.h"
#include "platform/system_menu.h"
#include "platform/template_controls.h"
#include "platform/window_timers.h"

namespace lumacor::platform {
namespace {

// The base OnCommand accepts on the first id and rejects on the second. Enter issues the first
// when the template has no default button.
constexpr int kOkCommand = 1;
constexpr int kCancelCommand = 2;

Qt::WindowFlags FlagsOf(unsigned style) {
    // Caption bar always; no minimise or maximise box. A window of the task bar is a window of
    // its own: as a dialog without a parent it would be transient for the application's hidden
    // leader window, and task bars leave such windows out.
    Qt::WindowFlags flags = (style & kTaskBar) != 0 ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint turns off the default title bar hints, so only those named here apply.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((style & kSystemMenu) != 0) {
        // A caption with a system menu has its close box too (the menu's own "Close").
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & kCloseBox) != 0) {
        flags |= Qt::WindowCloseButtonHint;
    }
    return flags;
}

bool IsEnter(const QKeyEvent& event) {
    const bool enterKey = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    // The keypad's Enter arrives with KeypadModifier set, so that bit is removed before the test.
    // Shift+Enter and Ctrl+Enter do not count.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return enterKey && modifiers == Qt::NoModifier;
}

bool CanTakeFocus(const QWidget* widget) {
    // Tests isHidden rather than isVisible: before the dialog is first shown no child is visible
    // yet, and the first focus is chosen then.
    return widget->isEnabled() && !widget->isHidden() && widget->focusPolicy() != Qt::NoFocus;
}

}  // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent, FlagsOf(dialogTemplate.style)),
      template_(dialogTemplate),
      units_(DialogUnits::FromFont(DialogFontOf(dialogTemplate))),
      timers_(new WindowTimers([this](int id) { DeliverTimer(id); }, this)),
      systemMenu_(new SystemMenu(this, [this](int id) { return DeliverSysCommand(id); })) {
    setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    setFont(DialogFontOf(dialogTemplate));
    setFixedSize(units_.Size(dialogTemplate.width, dialogTemplate.height));
    // Comes last because the controls inherit the dialog's font and drop-down lists take their
    // height from it.
    CreateControls();
}

TemplateDialog::~TemplateDialog() = default;

void TemplateDialog::CreateControls() {
    ControlBuild build{this, units_};
    QList<QWidget*> made;  // per template control, nullptr where there is no widget
    QList<QGroupBox*> frames;
    for (const ControlTemplate& control : template_.controls) {
        QWidget* widget = CreateControl(control, build);
        made.append(widget);
        if (widget == nullptr) {
            continue;
        }
        if (control.id != kNoControlId) {
            // If an id occurs twice, emplace keeps the first widget.
            controls_.emplace(control.id, widget);
        }
        if (TakesFocus(control.kind)) {
            tabOrder_.append(widget);
        }
        if (control.kind == ControlKind::kDefaultPushButton && defaultButton_ == nullptr) {
            defaultButton_ = static_cast<QPushButton*>(widget);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { DeliverCommand(id); });
        }
        if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            frames.append(frame);
        }
    }
    // A label's mnemonic moves the focus to the next control of the tab order after it.
    for (qsizetype i = 0; i < made.size(); ++i) {
        const ControlTemplate& control = template_.controls[static_cast<std::size_t>(i)];
        const QString text = QString::fromUtf8(control.text != nullptr ? control.text : "");
        if (control.kind != ControlKind::kLabel || (control.style & kNoPrefix) != 0 ||
            !HasMnemonic(text)) {
            continue;
        }
        // So far the label shows its caption without markers. Qt reads '&' in a plain-text label
        // only when it has a buddy, so the marked caption is put back only together with one. If
        // no focusable control follows, the stripped text stays.
        for (qsizetype next = i + 1; next < made.size(); ++next) {
            if (made[next] != nullptr && tabOrder_.contains(made[next])) {
                auto* label = static_cast<QLabel*>(made[i]);
                label->setText(text);
                label->setBuddy(made[next]);
                break;
            }
        }
    }
    for (QGroupBox* frame : frames) {
        frame->lower();  // frames lie under the controls they surround
    }
    for (qsizetype i = 1; i < tabOrder_.size(); ++i) {
        setTabOrder(tabOrder_[i - 1], tabOrder_[i]);
    }
}

QWidget* TemplateDialog::Control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

QString TemplateDialog::ControlText(int id) const {
    return platform::ControlText(Control(id));
}

void TemplateDialog::SetControlText(int id, const QString& text) {
    if (QWidget* control = Control(id)) {
        platform::SetControlText(control, text);
    }
}

void TemplateDialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    // With ids 10 to 12, button 10 checked and checkId 11, button 10 is unchecked first, with its
    // group's exclusivity lifted for the moment, and 11 is checked next. A checkId outside the
    // range leaves the radio buttons in it unchecked.
    for (int id = firstId; id <= lastId; ++id) {
        auto* radio = ControlAs<QRadioButton>(id);
        if (radio == nullptr) {
            continue;
        }
        if (id == checkId) {
            radio->setChecked(true);
        } else if (radio->isChecked()) {
            // An exclusive group refuses to uncheck its checked button.
            QButtonGroup* group = radio->group();
            const bool exclusive = group != nullptr && group->exclusive();
            if (exclusive) {
                group->setExclusive(false);
            }
            radio->setChecked(false);
            if (exclusive) {
                group->setExclusive(true);
            }
        }
    }
}

int TemplateDialog::CheckedRadioButton(int firstId, int lastId) const {
    for (int id = firstId; id <= lastId; ++id) {
        if (const auto* radio = ControlAs<QRadioButton>(id);
            radio != nullptr && radio->isChecked()) {
            return id;
        }
    }
    // Zero stands for "none", so a radio button with id 0 could not be told apart from it.
    return 0;
}

void TemplateDialog::SetButtonPicture(int id, const QPixmap& picture) {
    auto* button = ControlAs<QAbstractButton>(id);
    if (button == nullptr || picture.isNull()) {
        return;
    }
    // The caption must be saved before it is cleared. When a second picture is set the text is
    // already empty, so the check keeps the name saved the first time.
    if (button->accessibleName().isEmpty()) {
        button->setAccessibleName(StripMnemonics(button->text()));
    }
    button->setText(QString());
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
}

void TemplateDialog::SetTimer(int id, int milliseconds) {
    timers_->SetTimer(id, milliseconds);
}

void TemplateDialog::KillTimer(int id) {
    timers_->KillTimer(id);
}

bool TemplateDialog::IsTimerActive(int id) const {
    return timers_->IsTimerActive(id);
}

void TemplateDialog::AppendSystemMenuEntry(int commandId, const QString& text,
                                           const QKeySequence& keys,
                                           std::function<bool()> checked) {
    systemMenu_->AppendEntry(commandId, text, keys, std::move(checked));
}

// An override must return false when the handler did not run to its end, because DeliverSysCommand
// acts on that result.
bool TemplateDialog::RunAtEdge(const std::function<void()>& handler) {
    handler();
    return true;
}

void TemplateDialog::DeliverTimer(int id) {
    RunAtEdge([this, id] { OnTimer(id); });
}

void TemplateDialog::DeliverCommand(int id) {
    RunAtEdge([this, id] { OnCommand(id); });
}

bool TemplateDialog::DeliverSysCommand(int id) {
    bool handled = false;
    const bool ended = RunAtEdge([this, id, &handled] { handled = OnSysCommand(id); });
    // When the handler ended with an error, handled is still false; !ended then keeps the command
    // from getting the standard handling as well.
    return handled || !ended;
}

void TemplateDialog::setVisible(bool visible) {
    if (visible && !initialised_) {
        // Set before the handler runs, so that a nested setVisible(true) from OnInitDialog does
        // not initialise again.
        initialised_ = true;
        // Comes before OnInitDialog, so that handler already finds the controls under their final
        // parent and the scroll area following the focus.
        FitToScreen();
        // Stays true if OnInitDialog ends with an error, so the first control still gets the
        // focus.
        bool focusFirst = true;
        RunAtEdge([this, &focusFirst] { focusFirst = OnInitDialog(); });
        if (focusFirst) {
            FocusFirstControl();
        }
    }
    QDialog::setVisible(visible);
}

void TemplateDialog::FitToScreen() {
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    const DialogFit fit =
        FitDialog(size(), ExpectedFrameMargins(this), screen->availableGeometry(),
                  style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    if (!fit.scrolled) {
        return;
    }
    // Must run while the dialog still has its template size, which ScrollControls gives to the
    // content widget; only afterwards is the dialog shrunk.
    ScrollControls();
    setFixedSize(fit.clientSize);
    scrollArea_->setGeometry(rect());
    move(fit.framePosition);
}

void TemplateDialog::ScrollControls() {
    auto* content = new QWidget;
    content->setFixedSize(size());
    // Bottom to top, so that the stacking order (frames under their controls) is kept.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            continue;
        }
        // setParent hides a widget and moves it to the origin of its new parent, so both states
        // are recorded before and restored after. isHidden tells a deliberately hidden control
        // from one that is merely not on screen yet.
        const bool hidden = child->isHidden();
        const QRect geometry = child->geometry();
        child->setParent(content);
        child->setGeometry(geometry);
        child->setVisible(!hidden);
    }
    // Created only after the loop, or it would be among the children being moved.
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);  // not a tab stop of its own
    scrollArea_->setWidget(content);
    // Moving widgets to another window takes them out of the old focus chain, so the order made in
    // CreateControls has to be set again.
    for (qsizetype i = 1; i < tabOrder_.size(); ++i) {
        setTabOrder(tabOrder_[i - 1], tabOrder_[i]);
    }
    // Tab, a label's mnemonic or the program itself: wherever the focus goes, it is shown.
    connect(qApp, &QApplication::focusChanged, scrollArea_,
            [this, content](QWidget*, QWidget* now) {
                // The signal covers the whole application, so focus changes outside the content
                // are filtered out.
                if (now != nullptr && content->isAncestorOf(now)) {
                    scrollArea_->ensureWidgetVisible(now);
                }
            });
}

void TemplateDialog::FocusFirstControl() {
    for (QWidget* control : tabOrder_) {
        if (CanTakeFocus(control)) {
            // With the tab reason a line edit selects its text, as if the operator had tabbed into
            // it.
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TemplateDialog::OnCommand(int id) {
    if (id == kOkCommand) {
        accept();
    } else if (id == kCancelCommand) {
        reject();
    }
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    // Enter reaches the dialog only when the focused control did not take it; a focused push
    // button presses itself.
    if (!IsEnter(*event)) {
        // Escape goes this way too: QDialog rejects on it directly, without OnCommand.
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    // Command 1 is only for templates without a default button. If there is one but it is hidden
    // or disabled, Enter is consumed and nothing happens.
    if (defaultButton_ == nullptr) {
        DeliverCommand(kOkCommand);
    } else if (defaultButton_->isVisible() && defaultButton_->isEnabled()) {
        defaultButton_->click();
    }
}

void TemplateDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (systemMenu_->PopUp(event->globalPos())) {
        event->accept();
        return;
    }
    QDialog::contextMenuEvent(event);
}

bool TemplateDialog::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // QDialog gets the message only when the system menu returned false, so a handled command is
    // not processed twice.
    return systemMenu_->HandleNativeEvent(eventType, message, result) ||
           QDialog::nativeEvent(eventType, message, result);
}

}  // namespace lumacor::platform
