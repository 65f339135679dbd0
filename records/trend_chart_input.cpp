/*
 * Turns the mouse and keys over the trend chart into requests for another time range, and the
 * pointer's place into cursor times and tooltips. Most gestures end in a signal that asks for a
 * range; only a drag moves the axis at once, and it asks for the range on release. Press, move and
 * release share boxStart_ and dragStart_: the press sets one of them, the moves read it, the
 * release clears it. Mouse events arrive through a filter on the view's viewport, keys through the
 * widget itself once it has focus.
 */
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "records/trend_chart.h"
#include "records/trend_chart_parts.h"

// What the mouse and the keys do to the trend chart: zoom, pan, the box to zoom to, the
// cursor and the marks' names under the pointer.

namespace lumacor {

namespace {

// Each wheel notch shows this share of the range (in) or its inverse (out).
constexpr double kZoomStep = 0.8;
// The floor for wheel and key zooms, through RequestSpan, and for the box on release.
constexpr qint64 kShortestRangeMs = 10'000;
// Left and Right move the range by this part of it.
constexpr qint64 kPanParts = 10;

}  // namespace

// Maps view to scene to chart, then reads the time linearly across the plot. With the plot's left
// at 50, its width 200 and a range of 0 to 40'000, chart x 100 is a share of 0.25 and gives
// 10'000.
std::optional<qint64> TrendChart::TimeAt(const QPointF& viewPos) const {
    const QPointF scenePos = parts_->view->mapToScene(viewPos.toPoint());
    const QPointF chartPos = parts_->chart->mapFromScene(scenePos);
    const QRectF plot = parts_->chart->plotArea();
    // The width test keeps the division below from zero. Only the columns are tested, so a pointer
    // above or below the plot still has a time.
    if (plot.width() <= 0 || chartPos.x() < plot.left() || chartPos.x() > plot.right()) {
        return std::nullopt;
    }
    const double share = (chartPos.x() - plot.left()) / plot.width();
    return fromMs_ + static_cast<qint64>(share * static_cast<double>(toMs_ - fromMs_));
}

bool TrendChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parts_->view->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const std::optional<qint64> at = TimeAt(wheel->position());
            const int notches = wheel->angleDelta().y() / 120;
            if (!at || notches == 0) {
                return true;
            }
            // One notch in gives 0.8, two give 0.64, one out gives 1.25.
            const double factor = std::pow(kZoomStep, notches);
            // Where the pointer stands across the range, handed on so that the time under it stays
            // in place.
            const double share =
                static_cast<double>(*at - fromMs_) / static_cast<double>(toMs_ - fromMs_);
            RequestSpan(*at, share, static_cast<double>(toMs_ - fromMs_) * factor);
            return true;
        }
        case QEvent::MouseButtonPress: {
            // A click with any button brings the keys here.
            setFocus(Qt::MouseFocusReason);
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                (mouse->modifiers() & Qt::ShiftModifier) != 0) {
                boxStart_ = mouse->position();  // Shift+drag: a box to zoom to
                // Emptied so that the previous box does not flash up before the first move.
                parts_->zoomBox->setRect(QRectF());
                parts_->zoomBox->show();
            } else if (mouse->button() == Qt::LeftButton) {
                dragStart_ = mouse->position();
                // The range as it was at the press. Each move shifts from this one, not from the
                // range already moved, so shifts neither pile up nor gather rounding errors.
                dragFromMs_ = fromMs_;
                dragToMs_ = toMs_;
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (boxStart_ && (mouse->buttons() & Qt::LeftButton)) {
                const QPointF a =
                    parts_->chart->mapFromScene(parts_->view->mapToScene(boxStart_->toPoint()));
                const QPointF b = parts_->chart->mapFromScene(
                    parts_->view->mapToScene(mouse->position().toPoint()));
                // Normalized because the drag may go left or up; the intersection keeps the box
                // inside the plot.
                parts_->zoomBox->setRect(QRectF(a, b).normalized() & PlotRect());
            } else if (dragStart_ && (mouse->buttons() & Qt::LeftButton)) {
                // The drawn lines move with the axis; the data for the new range comes on
                // release.
                const double width = std::max(1.0, parts_->chart->plotArea().width());
                const double dx = mouse->position().x() - dragStart_->x();
                // Negative because the lines follow the hand: 50 pixels to the right on a plot 500
                // wide, over 100'000 ms, shifts the range 10'000 ms earlier.
                const qint64 shift =
                    static_cast<qint64>(-dx / width * static_cast<double>(dragToMs_ - dragFromMs_));
                SetTimeRange(dragFromMs_ + shift, dragToMs_ + shift);
            } else if (const std::optional<qint64> at = TimeAt(mouse->position())) {
                emit CursorMoved(*at);
                // Over a mark, its names.
                const QPointF chartPos = parts_->chart->mapFromScene(
                    parts_->view->mapToScene(mouse->position().toPoint()));
                const QString marks = MarksNear(chartPos.x());
                if (marks.isEmpty()) {
                    QToolTip::hideText();
                } else {
                    QToolTip::showText(mouse->globalPosition().toPoint(), marks, parts_->view);
                }
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (boxStart_) {
                // An end outside the plot's columns has no time, and then nothing is zoomed; the
                // box is cleared and hidden either way.
                const std::optional<qint64> a = TimeAt(*boxStart_);
                const std::optional<qint64> b = TimeAt(mouse->position());
                boxStart_.reset();
                parts_->zoomBox->hide();
                // A box narrower than a few pixels is a slip, not a zoom.
                if (a && b &&
                    static_cast<double>(std::llabs(*b - *a)) * PlotRect().width() >=
                        4.0 * static_cast<double>(toMs_ - fromMs_)) {
                    // The test above asks for four pixels' worth of time: 400 ms for 80'000 ms
                    // across 800 pixels. The end is then pushed out to the shortest range, so
                    // 2'000 to 5'000 becomes 2'000 to 12'000.
                    emit RangeRequested(std::min(*a, *b),
                                        std::max({*a, *b, std::min(*a, *b) + kShortestRangeMs}));
                }
            }
            if (dragStart_) {
                dragStart_.reset();
                // A click without a move leaves the range as it was and asks for nothing.
                if (fromMs_ != dragFromMs_) {
                    emit RangeRequested(fromMs_, toMs_);
                }
            }
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void TrendChart::RequestSpan(qint64 at, double share, double span) {
    // Raised to the floor before the start is worked out, so that `at` keeps its place at the
    // shortest range too.
    const qint64 length = std::max(kShortestRangeMs, static_cast<qint64>(span));
    const qint64 from = at - static_cast<qint64>(share * static_cast<double>(length));
    emit RangeRequested(from, from + length);
}

void TrendChart::keyPressEvent(QKeyEvent* event) {
    const qint64 span = toMs_ - fromMs_;
    const qint64 middle = fromMs_ + span / 2;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // A tenth of the range either way, its length unchanged: Right on 0 to 100'000 asks
            // for 10'000 to 110'000.
            const qint64 step = (event->key() == Qt::Key_Left ? -span : span) / kPanParts;
            emit RangeRequested(fromMs_ + step, toMs_ + step);
            return;
        }
        case Qt::Key_Plus:
        case Qt::Key_Equal:  // + without Shift on most keyboards
            RequestSpan(middle, 0.5, static_cast<double>(span) * kZoomStep);
            return;
        case Qt::Key_Minus:
            // Divides by the step that plus multiplies by, so one undoes the other, but for
            // rounding and the shortest range.
            RequestSpan(middle, 0.5, static_cast<double>(span) / kZoomStep);
            return;
        case Qt::Key_Home:
            emit HomeRequested();
            return;
        case Qt::Key_Backspace:
            emit UndoRequested();
            return;
        case Qt::Key_Z:
            if ((event->modifiers() & Qt::ControlModifier) != 0) {
                emit UndoRequested();
                return;
            }
            // Z without Ctrl is not ours; the base class ignores it, so it travels on to the
            // parent.
            QWidget::keyPressEvent(event);
            return;
        default:
            QWidget::keyPressEvent(event);  // Esc and the rest go on to the window
    }
}

void TrendChart::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The frame says where the keys go.
    parts_->view->setFrameShape(QFrame::Box);
    parts_->view->setLineWidth(2);
}

void TrendChart::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The line width may stay, as a view without a frame draws none.
    parts_->view->setFrameShape(QFrame::NoFrame);
}

}  // namespace lumacor
