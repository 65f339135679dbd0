/*
 * Turns mouse events on the chart's viewport into requests for a new time range, a moved cursor or
 * a tooltip of marks. eventFilter tells the gestures apart, and TimeAt supplies the time under the
 * pointer for all but the pan, which works from pixel distance. A press stores the start point in
 * boxStart_ or dragStart_, moves read it, and the release clears it and may ask for the range.
 * Wheel and box zoom leave fromMs_ and toMs_ alone and only call rangeRequested, while a pan
 * shifts the range at once through SetTimeRange.
 */
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "records/charts_trend_chart.h"

// What the mouse does to the trend chart: zoom, pan, the box to zoom to, the cursor and the
// marks' names under the pointer. The keys are the holding chart's (records/trend_chart.cpp).

namespace lumacor {

// Goes from view to scene to chart coordinates, because plotArea is given in the chart's own. The
// result is empty outside the plot or when the plot has no width, which also keeps the division
// below from zero. With the plot's left edge at 50 and a width of 400, x = 150 is a share of 0.25,
// a quarter of the way from fromMs_ to toMs_.
std::optional<qint64> ChartsTrendChart::TimeAt(const QPointF& viewPos) const {
    const QPointF scenePos = parts_->view->mapToScene(viewPos.toPoint());
    const QPointF chartPos = parts_->chart->mapFromScene(scenePos);
    const QRectF plot = parts_->chart->plotArea();
    if (plot.width() <= 0 || chartPos.x() < plot.left() || chartPos.x() > plot.right()) {
        return std::nullopt;
    }
    const double share = (chartPos.x() - plot.left()) / plot.width();
    return fromMs_ + static_cast<qint64>(share * static_cast<double>(toMs_ - fromMs_));
}

bool ChartsTrendChart::eventFilter(QObject* watched, QEvent* event) {
    // A graphics view gets its mouse events on its viewport, and mapToScene expects viewport
    // coordinates, so events of other objects go to the base class.
    if (watched != parts_->view->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const std::optional<qint64> at = TimeAt(wheel->position());
            // Qt reports 120 for one step of a common wheel. Turning the wheel the other way makes
            // the exponent negative, so equal steps back and forth cancel out.
            const int notches = wheel->angleDelta().y() / 120;
            if (!at || notches == 0) {
                return true;
            }
            const double factor = std::pow(kChartZoomStep, notches);
            // How far across the plot the pointer is, from 0 to 1, passed on so that the new span
            // is laid about the same time at the same place.
            const double share =
                static_cast<double>(*at - fromMs_) / static_cast<double>(toMs_ - fromMs_);
            RequestSpan(*at, share, static_cast<double>(toMs_ - fromMs_) * factor);
            return true;
        }
        case QEvent::MouseButtonPress: {
            events_.focusRequested();
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                (mouse->modifiers() & Qt::ShiftModifier) != 0) {
                boxStart_ = mouse->position();  // Shift+drag: a box to zoom to
                parts_->zoomBox->setRect(QRectF());
                parts_->zoomBox->show();
            } else if (mouse->button() == Qt::LeftButton) {
                dragStart_ = mouse->position();
                // The range at the press is kept because each move works out its shift from it.
                // Adding to the current range instead would count the earlier moves again.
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
                // The drag may go up or left, so the corners are put in order first, then the box
                // is cut to the plot.
                parts_->zoomBox->setRect(QRectF(a, b).normalized() & PlotRect());
            } else if (dragStart_ && (mouse->buttons() & Qt::LeftButton)) {
                // The drawn lines move with the axis; the data for the new range comes on
                // release.
                const double width = std::max(1.0, parts_->chart->plotArea().width());
                const double dx = mouse->position().x() - dragStart_->x();
                // Dragging right shows earlier times, hence the minus. With a plot 400 wide and a
                // range of 3,600,000 ms, a drag of 100 pixels to the right shifts both ends by
                // -900,000 ms.
                const qint64 shift =
                    static_cast<qint64>(-dx / width * static_cast<double>(dragToMs_ - dragFromMs_));
                SetTimeRange(dragFromMs_ + shift, dragToMs_ + shift);
            } else if (const std::optional<qint64> at = TimeAt(mouse->position())) {
                events_.cursorMoved(*at);
                // Over a mark, its names.
                const QPointF chartPos = parts_->chart->mapFromScene(
                    parts_->view->mapToScene(mouse->position().toPoint()));
                const QString marks = MarksNear(chartPos.x(), kChartMarkReachPx);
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
                const std::optional<qint64> a = TimeAt(*boxStart_);
                const std::optional<qint64> b = TimeAt(mouse->position());
                // Cleared before rangeRequested is called, so whatever that callback reaches finds
                // no box in progress.
                boxStart_.reset();
                parts_->zoomBox->hide();
                // A box narrower than a few pixels is a slip, not a zoom.
                if (a && b &&
                    static_cast<double>(std::llabs(*b - *a)) * PlotRect().width() >=
                        4.0 * static_cast<double>(toMs_ - fromMs_)) {
                    // The end is pushed out, if need be, to kShortestChartRangeMs after the start,
                    // so a small box still asks for a range of at least that length.
                    events_.rangeRequested(
                        std::min(*a, *b),
                        std::max({*a, *b, std::min(*a, *b) + kShortestChartRangeMs}));
                }
            }
            if (dragStart_) {
                dragStart_.reset();
                // A click without a pan leaves the range as it was and asks for nothing.
                if (fromMs_ != dragFromMs_) {
                    events_.rangeRequested(fromMs_, toMs_);
                }
            }
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void ChartsTrendChart::RequestSpan(qint64 at, double share, double span) const {
    const auto [fromMs, toMs] = SpanAbout(at, share, span);
    events_.rangeRequested(fromMs, toMs);
}

void ChartsTrendChart::ShowFocus(bool focused) {
    // The frame says where the keys go.
    if (focused) {
        parts_->view->setFrameShape(QFrame::Box);
        parts_->view->setLineWidth(2);
    } else {
        parts_->view->setFrameShape(QFrame::NoFrame);
    }
}

}  // namespace lumacor
