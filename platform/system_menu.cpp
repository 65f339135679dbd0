#include "platform/system_menu.h"

#include <QMenu>
#include <QWidget>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace lumacor::platform {

SystemMenu::SystemMenu(QWidget* window, Handler onCommand)
    : QObject(window), window_(window), onCommand_(std::move(onCommand)) {}

void SystemMenu::AppendEntry(int commandId, const QString& text, const QKeySequence& keys,
                             CheckState checked) {
    entries_.append({commandId, text, keys, std::move(checked)});
#ifdef Q_OS_WIN
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window_->winId()), FALSE);
    if (menu != nullptr) {
        const QString shown = MenuText(entries_.last());
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(commandId),
                    reinterpret_cast<LPCWSTR>(shown.utf16()));
    }
#endif
}

QString SystemMenu::MenuText(const Entry& entry) {
    if (entry.keys.isEmpty()) {
        return entry.text;
    }
    return entry.text + QLatin1Char('\t') + entry.keys.toString(QKeySequence::NativeText);
}

bool SystemMenu::PopUp(const QPoint& globalPos) {
#ifdef Q_OS_WIN
    // The entries are in the native system menu; the client area offers no second copy.
    Q_UNUSED(globalPos);
    return false;
#else
    if (entries_.isEmpty()) {
        return false;
    }
    delete menu_.data();
    menu_ = new QMenu(window_);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    for (const Entry& entry : entries_) {
        menu_->addSeparator();
        const int id = entry.commandId;
        QAction* action = menu_->addAction(MenuText(entry));
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(entry.checked());
        }
        // Queued, so that the command runs after the menu has closed, as a system command
        // arrives after its menu.
        connect(
            action, &QAction::triggered, this, [this, id] { onCommand_(id); },
            Qt::QueuedConnection);
    }
    menu_->popup(globalPos);
    return true;
#endif
}

QMenu* SystemMenu::OpenMenu() const {
    return menu_ && menu_->isVisible() ? menu_.data() : nullptr;
}

bool SystemMenu::HandleNativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
#ifdef Q_OS_WIN
    if (eventType != "windows_generic_MSG") {
        return false;
    }
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_INITMENUPOPUP && HIWORD(msg->lParam) != 0) {
        // The system menu is about to open: its check marks are brought up to date, and the
        // standard handling goes on.
        const auto menu = reinterpret_cast<HMENU>(msg->wParam);
        for (const Entry& entry : entries_) {
            if (entry.checked) {
                CheckMenuItem(menu, static_cast<UINT>(entry.commandId),
                              MF_BYCOMMAND | (entry.checked() ? MF_CHECKED : MF_UNCHECKED));
            }
        }
        return false;
    }
    if (msg->message != WM_SYSCOMMAND) {
        return false;
    }
    // The id as the system sends it, lowest four bits included: the handler decides.
    if (!onCommand_(static_cast<int>(msg->wParam))) {
        return false;
    }
    *result = 0;
    return true;
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
#endif
}

}  // namespace lumacor::platform
