/*
 * Computes a window rectangle that stays inside a given area, and applies it to a widget with room
 * left for its frame.
 */
#include "records/window_fit.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace lumacor {

QRect FittedGeometry(const QRect& wanted, const QSize& minimum, const QRect& available) {
    // The minimum is capped by the area first, so it cannot push the size out again: in an area
    // 1000 wide, a wanted 1200 becomes 1000.
    const QSize floor = minimum.boundedTo(available.size());
    const QSize size = wanted.size().boundedTo(available.size()).expandedTo(floor);
    // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 999, a width of 300
    // allows x up to 700.
    const int x = std::clamp(wanted.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - size.width()));
    const int y = std::clamp(wanted.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void FitToScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    QRect wanted = window->geometry();
    if (!window->testAttribute(Qt::WA_Moved)) {
        wanted.moveCenter(available.center());
    }
    // Room for the window manager's frame, which a window not yet shown does not know.
    const QMargins frame =
        window->isVisible()
            ? QMargins(window->geometry().left() - window->frameGeometry().left(),
                       window->geometry().top() - window->frameGeometry().top(),
                       window->frameGeometry().right() - window->geometry().right(),
                       window->frameGeometry().bottom() - window->geometry().bottom())
            : QMargins(8, 32, 8, 8);
    const QRect fitted =
        FittedGeometry(wanted, window->minimumSizeHint(), available.marginsRemoved(frame));
    window->resize(fitted.size());
    // move() places the outer frame, while `fitted` is the area inside it, so the margins come
    // off.
    window->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

}  // namespace lumacor
