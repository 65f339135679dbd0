#include "platform/pause.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <array>

namespace lumacor::platform {
namespace {

constexpr std::array kInputEvents = {
    QEvent::KeyPress,
    QEvent::KeyRelease,
    QEvent::ShortcutOverride,
    QEvent::Shortcut,
    QEvent::MouseButtonPress,
    QEvent::MouseButtonRelease,
    QEvent::MouseButtonDblClick,
    QEvent::MouseMove,
    QEvent::Wheel,
    QEvent::ContextMenu,
    QEvent::InputMethod,
    QEvent::TouchBegin,
    QEvent::TouchUpdate,
    QEvent::TouchEnd,
    QEvent::TouchCancel,
    QEvent::TabletPress,
    QEvent::TabletRelease,
    QEvent::TabletMove,
    QEvent::NativeGesture,
    QEvent::Gesture,
};

// Installed on the application for the length of the pause: it eats every input event, the
// posted and sent ones as well as those the window system queued, whoever they are for.
class InputSwallower : public QObject {
  public:
    InputSwallower() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return std::find(kInputEvents.begin(), kInputEvents.end(), event->type()) !=
               kInputEvents.end();
    }
};

class BusyCursor {
  public:
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (shown_) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        }
    }
    ~BusyCursor() {
        if (shown_) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    bool shown_;
};

}  // namespace

bool PauseIgnoringInput(int milliseconds) {
    const InputSwallower swallower;
    const BusyCursor busy;
    QElapsedTimer elapsed;
    elapsed.start();

    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    bool woke = false;
    QObject::connect(&wake, &QTimer::timeout, &loop, [&] {
        woke = true;
        loop.quit();
    });
    // A precise timer may still fire a millisecond early; wait again for what is left.
    for (qint64 left = milliseconds; left > 0; left = milliseconds - elapsed.elapsed()) {
        woke = false;
        wake.start(static_cast<int>(left));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Ended by anything but its own timer, the loop was told that the application quits;
        // from then on every loop returns at once, so waiting on would only spin.
        if (!woke) {
            return false;
        }
    }
    // The window system held back the operator's input meanwhile; let it through the
    // swallower now so that none of it is acted on after the pause.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

}  // namespace lumacor::platform
