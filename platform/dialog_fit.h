#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace lumacor::platform {

// Where a dialog of fixed client size goes on a screen. While it fits the available area (what
// the panels and the task bar leave) with its frame, nothing changes: its layout is the
// template's. Otherwise its controls scroll inside a client no larger than the area leaves,
// and its frame sits at the area's top-left, so that nothing lies off the screen.
struct DialogFit {
    bool scrolled = false;
    QSize clientSize;      // the client, scroll bars included
    QPoint framePosition;  // the frame's top-left; meaningful only when scrolled
};

// `scrollBarExtent`: the width a scroll bar takes, added where one is needed and room allows,
// so that scrolling one way does not also take away from the other.
DialogFit FitDialog(const QSize& client, const QMargins& frame, const QRect& available,
                    int scrollBarExtent);

// The window manager's frame around `window`: as it is while the window is shown, and an
// allowance for a caption and borders before (a window not yet shown does not know it).
QMargins ExpectedFrameMargins(const QWidget* window);

}  // namespace lumacor::platform
