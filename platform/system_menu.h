#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class QMenu;
class QWidget;

namespace lumacor::platform {

// Entries a window adds to its system menu, each after a separator. On Windows they go into
// the native system menu and come back as system commands; elsewhere, where the window manager
// owns that menu, they are offered in the window's context menu instead. Either way a chosen
// entry reaches `onCommand` with its command id. `onCommand` returns whether it handled the
// command; one it leaves gets the standard handling.
//
// An entry may show the keys that do the same from anywhere (beside its text) and a state of
// its own (a check mark), asked for each time the menu opens so that it is never out of date.
class SystemMenu : public QObject {
    Q_OBJECT

  public:
    // Whether a checkable entry is checked now; empty for an entry without a state.
    using CheckState = std::function<bool()>;

    struct Entry {
        int commandId;
        QString text;
        QKeySequence keys;
        CheckState checked;
    };

    using Handler = std::function<bool(int commandId)>;

    SystemMenu(QWidget* window, Handler onCommand);

    void AppendEntry(int commandId, const QString& text, const QKeySequence& keys = {},
                     CheckState checked = {});
    // The text a menu shows for an entry: its own, then its keys after a tab, which menus
    // (Qt's and the native one) show right-aligned beside it.
    static QString MenuText(const Entry& entry);
    const QList<Entry>& Entries() const { return entries_; }

    // Where the entries live in the context menu: shows it at `globalPos`, without waiting for
    // a choice. Returns false, showing nothing, while there are no entries, and always on
    // Windows, where the entries are in the native system menu.
    bool PopUp(const QPoint& globalPos);
    // The menu shown by the last PopUp, while it is open; nullptr otherwise.
    QMenu* OpenMenu() const;

    // A native message of the window (Windows): every system command goes to `onCommand`;
    // true, with the result set, when it handled the command. Everything else, and a command it
    // left (move, close, ...), goes on to the standard handling. Always false elsewhere.
    bool HandleNativeEvent(const QByteArray& eventType, void* message, qintptr* result);

  private:
    QWidget* window_;
    Handler onCommand_;
    QList<Entry> entries_;
    QPointer<QMenu> menu_;
};

}  // namespace lumacor::platform
