/*
 * Works out whether a dialog's client fits the screen together with its window frame, and supplies
 * the frame margins, estimated while no shown window can report them.
 */
#include "platform/dialog_fit.h"

#include <QWidget>
#include <QWindow>

namespace lumacor::platform {

DialogFit FitDialog(const QSize& client, const QMargins& frame, const QRect& available,
                    int scrollBarExtent) {
    const QSize room = available.marginsRemoved(frame).size();
    const bool tooWide = client.width() > room.width();
    const bool tooHigh = client.height() > room.height();
    if (!tooWide && !tooHigh) {
        return {false, client, {}};
    }
    // Each bar takes space from the other axis: 800x900 in a 1000x700 room with extent 16 becomes
    // 816x900, then 816x700.
    const QSize withBars(client.width() + (tooHigh ? scrollBarExtent : 0),
                         client.height() + (tooWide ? scrollBarExtent : 0));
    return {true, withBars.boundedTo(room), available.topLeft()};
}

QMargins ExpectedFrameMargins(const QWidget* window) {
    if (window->isVisible() && window->windowHandle() != nullptr) {
        return window->windowHandle()->frameMargins();
    }
    return {8, 32, 8, 8};
}

}  // namespace lumacor::platform
