#include "records/trend_chart.h"

#include <QKeyEvent>
#include <QVBoxLayout>

// The chart the trend window holds: the drawing comes from the chart module; the keys, which
// need nothing of it but the range shown, are handled here.

namespace lumacor {

namespace {

// Left and Right move the range by this part of it.
constexpr qint64 kPanParts = 10;

}  // namespace

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
    TrendChartEvents events;
    events.rangeRequested = [this](qint64 fromMs, qint64 toMs) {
        emit rangeRequested(fromMs, toMs);
    };
    events.cursorMoved = [this](qint64 timeMs) { emit cursorMoved(timeMs); };
    events.focusRequested = [this] { setFocus(Qt::MouseFocusReason); };
    engine_ = MakeTrendChartEngine(this, std::move(events));
    // This widget, not the drawing inside it, is the stop of Tab and takes the keys.
    engine_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(engine_);
}

TrendChart::~TrendChart() = default;

void TrendChart::RequestSpan(qint64 at, double share, double span) {
    const auto [fromMs, toMs] = SpanAbout(at, share, span);
    emit rangeRequested(fromMs, toMs);
}

void TrendChart::keyPressEvent(QKeyEvent* event) {
    const qint64 fromMs = FromMs();
    const qint64 toMs = ToMs();
    const qint64 span = toMs - fromMs;
    const qint64 middle = fromMs + span / 2;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const qint64 step = (event->key() == Qt::Key_Left ? -span : span) / kPanParts;
            emit rangeRequested(fromMs + step, toMs + step);
            return;
        }
        case Qt::Key_Plus:
        case Qt::Key_Equal:  // + without Shift on most keyboards
            RequestSpan(middle, 0.5, static_cast<double>(span) * kChartZoomStep);
            return;
        case Qt::Key_Minus:
            RequestSpan(middle, 0.5, static_cast<double>(span) / kChartZoomStep);
            return;
        case Qt::Key_Home:
            emit homeRequested();
            return;
        case Qt::Key_Backspace:
            emit undoRequested();
            return;
        case Qt::Key_Z:
            if ((event->modifiers() & Qt::ControlModifier) != 0) {
                emit undoRequested();
                return;
            }
            QWidget::keyPressEvent(event);
            return;
        default:
            QWidget::keyPressEvent(event);  // Esc and the rest go on to the window
    }
}

void TrendChart::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    engine_->ShowFocus(true);
}

void TrendChart::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    engine_->ShowFocus(false);
}

}  // namespace lumacor
