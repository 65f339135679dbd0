#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QPixmap>
#include <functional>
#include <map>

#include "platform/dialog_template.h"
#include "platform/dialog_units.h"

class QAbstractButton;
class QPushButton;
class QScrollArea;

namespace lumacor::platform {

class SystemMenu;
class WindowTimers;

// A dialog built from a template: caption, fixed client size and font from the template, every
// control at its converted position in template order, which is also the tab order. Subclasses
// are the program's windows; they react through the handlers below, each of which the platform
// calls at the edge of the event loop through RunAtEdge, so that a window can end a handler on
// an error of its own kind with one box (windows with a serial port do, see
// windows/port_dialog.h).
//
// Keys: Enter presses the focused push button, else the default button, else issues command 1
// (OK); Escape and the close box reject the dialog.
//
// Screen: a dialog opens within the available area of its screen. One whose fixed size does not
// fit there (a high scale factor, a small screen) opens at the area's top-left with its
// controls, still at the template's positions, in a scroll area as large as the area allows;
// the focused control is always scrolled into view. One that fits is left exactly as it is.
//
// The template's data must outlive the dialog (templates are static tables).
class TemplateDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~TemplateDialog() override;

    const DialogTemplate& Template() const { return template_; }
    const DialogUnits& Units() const { return units_; }

    // The control with this id; nullptr for an unknown id and for a serial control, which has
    // no widget (the window's CMSComm is its own member).
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    // The scroll area the controls were moved into because the dialog did not fit its screen;
    // nullptr while they sit on the dialog itself.
    QScrollArea* ControlScrollArea() const { return scrollArea_; }

    // The focusable controls in tab order.
    QList<QWidget*> TabOrder() const { return tabOrder_; }

    // Text of a control (see control_text.h); setting an unknown id does nothing.
    QString ControlText(int id) const;
    void SetControlText(int id, const QString& text);

    // Checks `checkId` and unchecks the other radio buttons with ids from firstId to lastId.
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // The id of the checked radio button among firstId..lastId; 0 when none is checked.
    int CheckedRadioButton(int firstId, int lastId) const;

    // Shows `picture` on a button instead of its caption, at the picture's own size. The caption
    // stays the button's accessible name. A null picture leaves the caption shown.
    void SetButtonPicture(int id, const QPixmap& picture);

    // Window timers by id; ticks reach OnTimer(id).
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;
    const WindowTimers& Timers() const { return *timers_; }

    // Appends a separator and an entry with `commandId` to the window's system menu (the
    // context menu where there is no native one); choosing it reaches OnSysCommand. `keys`
    // are shown beside it, `checked` gives it a check mark (see SystemMenu).
    void AppendSystemMenuEntry(int commandId, const QString& text, const QKeySequence& keys = {},
                               std::function<bool()> checked = {});
    const SystemMenu& SystemMenuEntries() const { return *systemMenu_; }

    // What the platform does when a tick, a button press or a system command arrives: the
    // handler, run at the edge through RunAtEdge. Public so that tests can deliver an event
    // directly instead of waiting for it. DeliverSysCommand returns whether the command was
    // handled (a handler that ended with an error counts as handled).
    void DeliverTimer(int id);
    void DeliverCommand(int id);
    bool DeliverSysCommand(int id);

    // Runs OnInitDialog once, guarded, the first time the dialog is shown, before it appears;
    // then gives the focus to the first control of the tab order unless OnInitDialog did.
    void setVisible(bool visible) override;

  protected:
    // Runs one handler at the edge of the event loop. Returns false when the handler ended
    // with an error that the override reported; the base runs it and returns true, so an
    // exception it does not know leaves the handler as a programming fault would.
    virtual bool RunAtEdge(const std::function<void()>& handler);

    // The dialog's initialisation. Returns true to have the focus given to the first control
    // of the tab order, false when it has set the focus itself.
    virtual bool OnInitDialog() { return true; }
    virtual void OnTimer(int id) { Q_UNUSED(id); }
    // A push button was pressed (or Enter issued command 1). By default 1 accepts and 2
    // rejects the dialog; subclasses call this for the ids they do not handle.
    virtual void OnCommand(int id);
    // A system command with the id as the system sends it (lowest four bits included). Returns
    // whether it was handled; false leaves it to the standard handling.
    virtual bool OnSysCommand(int id) {
        Q_UNUSED(id);
        return false;
    }

    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    void CreateControls();
    void FocusFirstControl();
    void FitToScreen();
    void ScrollControls();

    DialogTemplate template_;
    DialogUnits units_;
    std::map<int, QWidget*> controls_;
    QList<QWidget*> tabOrder_;
    QPushButton* defaultButton_ = nullptr;
    WindowTimers* timers_;
    SystemMenu* systemMenu_;
    QScrollArea* scrollArea_ = nullptr;
    bool initialised_ = false;
};

}  // namespace lumacor::platform
