#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Record windows open within the screen's available area (what the panels and the task bar
// leave) and never larger than it, at any scale factor.
namespace lumacor {

// `wanted` made to fit `available`: no larger than it (nor smaller than `minimum` where the
// area allows), moved inside it, its top-left kept where that is possible.
QRect FittedGeometry(const QRect& wanted, const QSize& minimum, const QRect& available);

// Fits `window` (a top-level widget) to the available area of its screen; the first time it
// is shown, centred on its parent's screen area as a window manager would place it.
void FitToScreen(QWidget* window);

}  // namespace lumacor
