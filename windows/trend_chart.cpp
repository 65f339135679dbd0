/*
 * Draws lines over time with Qt Charts, with optional min-max bands, three value axes, a cursor,
 * wheel zoom and drag panning. lines_ holds the data and Parts::runs the series drawn from it, run
 * for run. SetLines rebuilds all series, while AppendPoint and ReplaceLastPoint edit the last run
 * in place where they can; after a change FitValueAxes scales the value axes to the points in the
 * time range. SetTimeRange sets that range: a drag calls it directly, whereas a zoom or a finished
 * drag emits RangeRequested and leaves the response to the receiver.
 */
#include "windows/trend_chart.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lumacor {

namespace {

// Sizes every per-axis array here; AxisIndex uses a ChartAxis value directly as the index, so each
// value must stay below this count.
constexpr std::size_t kAxisCount = 3;
// Each wheel notch shows this share of the range (in) or its inverse (out).
constexpr double kZoomStep = 0.8;
// Limits wheel zooming only; SetTimeRange itself accepts ranges down to 1 ms.
constexpr qint64 kShortestRangeMs = 10'000;

std::size_t AxisIndex(ChartAxis axis) {
    return static_cast<std::size_t>(axis);
}

// The date and time format that fits a range: seconds for minutes, the date for days.
QString TimeFormat(qint64 rangeMs) {
    constexpr qint64 kHour = 3'600'000;
    if (rangeMs <= kHour) {
        return QStringLiteral("HH:mm:ss");
    }
    // Up to and including 48 hours the clock time stays in the label; beyond that only the date is
    // shown.
    if (rangeMs <= 2 * 24 * kHour) {
        return QStringLiteral("MM-dd HH:mm");
    }
    return QStringLiteral("yyyy-MM-dd");
}

// The band's two points at one time, in the order the zigzag through the strokes takes them:
// down at even positions, up at odd ones, so that a stroke joins the next at the end it stops.
// A filled area was drawn once; a year of ten-hour buckets swings across the whole band at
// every column, so each pixel row of that polygon crossed some two thousand edges and one
// paint took about 60 ms a band. Strokes cost their length only.
std::array<QPointF, 2> BandPair(qsizetype position, const ChartPoint& point) {
    const double t = static_cast<double>(point.timeMs);
    const QPointF top(t, point.max);
    const QPointF bottom(t, point.min);
    // Two points with min 1, max 3 and then min 2, max 4 give the values 3, 1, 2, 4: the link
    // between the strokes runs from bottom to bottom. A wrong parity would draw a diagonal across
    // the band instead.
    if (position % 2 == 0) {
        return {top, bottom};
    }
    return {bottom, top};
}

}  // namespace

// The Qt objects behind the widget. The pointers do not own: the axes and cursor items belong to
// the chart, and the view is a child of the widget.
struct TrendChart::Parts {
    QChart* chart = nullptr;
    QChartView* view = nullptr;
    QDateTimeAxis* timeAxis = nullptr;
    std::array<QValueAxis*, kAxisCount> valueAxes{};
    QGraphicsLineItem* cursorLine = nullptr;
    QGraphicsSimpleTextItem* cursorLabel = nullptr;
    QGraphicsRectItem* cursorBox = nullptr;  // behind the label, so the lines do not cross it
    // By line: the series of each run (a line series, or a scatter for a single point), and
    // the band of each run: a stroke from min to max at every point (see BandPair).
    struct RunSeries {
        QXYSeries* mean = nullptr;
        // Null when the line has no band or when the run was drawn with fewer than two points.
        QLineSeries* band = nullptr;
    };
    // Indexed like lines_, and inside a line like its runs. The in-place updates rely on this
    // match and rebuild when the number of runs differs.
    std::vector<std::vector<RunSeries>> runs;
};

TrendChart::TrendChart(QWidget* parent) : QWidget(parent), parts_(std::make_unique<Parts>()) {
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    parts_->chart = chart;
    parts_->timeAxis = new QDateTimeAxis;
    parts_->timeAxis->setTickCount(7);
    chart->addAxis(parts_->timeAxis, Qt::AlignBottom);
    const std::array<Qt::Alignment, kAxisCount> sides{Qt::AlignLeft, Qt::AlignRight,
                                                      Qt::AlignRight};
    for (std::size_t i = 0; i < kAxisCount; ++i) {
        auto* axis = new QValueAxis;
        // An axis stays hidden until FitValueAxes finds a line that uses it.
        axis->setVisible(false);
        chart->addAxis(axis, sides[i]);
        parts_->valueAxes[i] = axis;
    }
    parts_->view = new QChartView(chart, this);
    parts_->view->setRenderHint(QPainter::Antialiasing, false);
    // Live replies repaint often: no painter state saved per item, no antialiasing margins.
    parts_->view->setOptimizationFlags(QGraphicsView::DontSavePainterState |
                                       QGraphicsView::DontAdjustForAntialiasing);
    // Without tracking, move events arrive only while a button is held, and CursorMoved would not
    // follow a hovering mouse.
    parts_->view->viewport()->setMouseTracking(true);
    // A graphics view gets its mouse and wheel events on the viewport, so the filter has to sit
    // there and not on the view.
    parts_->view->viewport()->installEventFilter(this);
    // As children of the chart, the cursor items use chart coordinates, the same as plotArea(), so
    // PlaceCursor needs no mapping.
    parts_->cursorLine = new QGraphicsLineItem(chart);
    parts_->cursorLine->setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
    parts_->cursorLine->setZValue(10);
    parts_->cursorLine->hide();
    parts_->cursorBox = new QGraphicsRectItem(chart);
    parts_->cursorBox->setBrush(QColor(255, 255, 255, 220));
    parts_->cursorBox->setPen(QPen(QColor(0xa0, 0xa0, 0xa0)));
    // Between the line's 10 and the label's 11: the box covers the line, and the text lies on the
    // box.
    parts_->cursorBox->setZValue(10.5);
    parts_->cursorBox->hide();
    parts_->cursorLabel = new QGraphicsSimpleTextItem(chart);
    parts_->cursorLabel->setZValue(11);
    parts_->cursorLabel->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(parts_->view);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Starts with the last ten minutes. This has to come after the cursor items are made, because
    // SetTimeRange ends in PlaceCursor, which uses them.
    SetTimeRange(now - 600'000, now);
}

// Defined here because deleting Parts through its unique_ptr needs the complete type.
TrendChart::~TrendChart() = default;

void TrendChart::SetAxisTitle(ChartAxis axis, const QString& title) {
    parts_->valueAxes[AxisIndex(axis)]->setTitleText(title);
}

// Moves the time axis and the cursor but does not refit the value axes; they keep their scale
// until the lines or points next change.
void TrendChart::SetTimeRange(qint64 fromMs, qint64 toMs) {
    fromMs_ = fromMs;
    // Keeps the range at least 1 ms long, since PlaceCursor and the wheel zoom divide by it.
    toMs_ = std::max(toMs, fromMs + 1);
    parts_->timeAxis->setFormat(TimeFormat(toMs_ - fromMs_));
    parts_->timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs_),
                               QDateTime::fromMSecsSinceEpoch(toMs_));
    PlaceCursor();
}

void TrendChart::SetLines(std::vector<ChartLine> lines) {
    lines_ = std::move(lines);
    RebuildSeries();
}

void TrendChart::RebuildSeries() {
    // This deletes the series objects, so the pointers in runs are invalid until the next
    // statement drops them.
    parts_->chart->removeAllSeries();
    parts_->runs.assign(lines_.size(), {});
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ChartLine& line = lines_[i];
        QValueAxis* valueAxis = parts_->valueAxes[AxisIndex(line.axis)];
        bool named = false;
        for (const std::vector<ChartPoint>& run : line.runs) {
            Parts::RunSeries series;
            QList<QPointF> means;
            means.reserve(static_cast<qsizetype>(run.size()));
            for (const ChartPoint& point : run) {
                means.append(QPointF(static_cast<double>(point.timeMs), point.mean));
            }
            // A single point gets only a dot, even when its line asks for a band; the band appears
            // once AppendPoint has added a second point and rebuilt.
            if (line.band && run.size() > 1) {
                series.band = new QLineSeries;
                QList<QPointF> strokes;
                strokes.reserve(2 * static_cast<qsizetype>(run.size()));
                for (std::size_t p = 0; p < run.size(); ++p) {
                    for (const QPointF& at : BandPair(static_cast<qsizetype>(p), run[p])) {
                        strokes.append(at);
                    }
                }
                // One replace signals the chart once, where appending point by point would signal
                // it for each.
                series.band->replace(strokes);
                QColor fill = line.color;
                fill.setAlpha(90);
                QPen pen(fill);
                pen.setWidth(1);
                // A cosmetic pen stays one pixel wide whatever the view's transformation.
                pen.setCosmetic(true);
                series.band->setPen(pen);
                // A series must be in the chart before axes can be attached to it, and its legend
                // markers exist only from then on. The band goes in before the mean so that the
                // mean line is drawn over it.
                parts_->chart->addSeries(series.band);
                series.band->attachAxis(parts_->timeAxis);
                series.band->attachAxis(valueAxis);
                for (auto* marker : parts_->chart->legend()->markers(series.band)) {
                    marker->setVisible(false);
                }
            }
            if (run.size() == 1) {
                auto* dot = new QScatterSeries;
                dot->setMarkerSize(5);
                dot->setBorderColor(line.color);
                series.mean = dot;
            } else {
                series.mean = new QLineSeries;
            }
            series.mean->setColor(line.color);
            series.mean->replace(means);
            series.mean->setName(line.name);
            parts_->chart->addSeries(series.mean);
            series.mean->attachAxis(parts_->timeAxis);
            series.mean->attachAxis(valueAxis);
            // One legend entry a line, not one a run.
            const auto markers = parts_->chart->legend()->markers(series.mean);
            for (auto* marker : markers) {
                marker->setVisible(!named);
            }
            named = true;
            parts_->runs[i].push_back(series);
        }
    }
    FitValueAxes();
}

// Adds a point at the end of a line's last run, or in a new run when startsRun is set or the line
// has none. An index without a line is ignored.
void TrendChart::AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun) {
    if (index >= lines_.size()) {
        return;
    }
    std::vector<std::vector<ChartPoint>>& runs = lines_[index].runs;
    if (startsRun || runs.empty()) {
        runs.emplace_back();
    }
    runs.back().push_back(point);
    // Counts the new point: at 1 the run needs a new dot, at 2 the dot must become a line, and
    // from 3 on the existing series can grow.
    const std::size_t length = runs.back().size();
    std::vector<Parts::RunSeries>& drawn = parts_->runs[index];
    // A run grows by one point in its line series; one that turns from a dot into a line, or
    // gains its band, is drawn afresh.
    if (length > 2 && drawn.size() == runs.size() && drawn.back().mean != nullptr &&
        drawn.back().mean->type() == QAbstractSeries::SeriesTypeLine &&
        (drawn.back().band != nullptr) == lines_[index].band) {
        drawn.back().mean->append(static_cast<double>(point.timeMs), point.mean);
        if (QLineSeries* band = drawn.back().band) {
            // Half the band's count is the new point's position: after two points the band holds 4
            // ends, so the third gets position 2 and its stroke runs down. The pair is computed
            // before the first append changes the count.
            for (const QPointF& at : BandPair(band->count() / 2, point)) {
                band->append(at);
            }
        }
        FitValueAxes();
        return;
    }
    RebuildSeries();
}

// Overwrites the newest point of a line in the data and in the drawn series, so that a point still
// being gathered can be updated without a rebuild. Does nothing when there is no such point.
void TrendChart::ReplaceLastPoint(std::size_t index, const ChartPoint& point) {
    if (index >= lines_.size() || lines_[index].runs.empty() || lines_[index].runs.back().empty()) {
        return;
    }
    lines_[index].runs.back().back() = point;
    const std::vector<Parts::RunSeries>& drawn = parts_->runs[index];
    if (drawn.size() != lines_[index].runs.size()) {
        RebuildSeries();
        return;
    }
    const Parts::RunSeries& run = drawn.back();
    const double t = static_cast<double>(point.timeMs);
    const qsizetype last = run.mean->count() - 1;
    run.mean->replace(last, t, point.mean);
    if (run.band != nullptr && run.band->count() >= 2) {
        // Index of the last stroke's first end. With 6 ends it is 4, and 4 / 2 gives position 2,
        // the same parity the stroke was appended with, so the zigzag keeps its direction.
        const qsizetype pair = run.band->count() - 2;
        const std::array<QPointF, 2> at = BandPair(pair / 2, point);
        run.band->replace(pair, at[0]);
        run.band->replace(pair + 1, at[1]);
    }
    FitValueAxes();
}

// Scales each value axis to the points inside the time range, over all lines that share it. Banded
// lines count with their min and max, others with their mean.
void TrendChart::FitValueAxes() {
    std::array<double, kAxisCount> low;
    std::array<double, kAxisCount> high;
    // Starting from infinities, the first point always wins; an axis still infinite after the loop
    // had no point in the range.
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    std::array<bool, kAxisCount> used{};
    for (const ChartLine& line : lines_) {
        const std::size_t a = AxisIndex(line.axis);
        used[a] = true;
        for (const auto& run : line.runs) {
            for (const ChartPoint& point : run) {
                // Both ends of the range count as inside.
                if (point.timeMs < fromMs_ || point.timeMs > toMs_) {
                    continue;
                }
                low[a] = std::min(low[a], line.band ? point.min : point.mean);
                high[a] = std::max(high[a], line.band ? point.max : point.mean);
            }
        }
    }
    for (std::size_t a = 0; a < kAxisCount; ++a) {
        QValueAxis* axis = parts_->valueAxes[a];
        if (axis->isVisible() != used[a]) {
            axis->setVisible(used[a]);
        }
        // An axis without points in the range shows 0 to 1 before the margin, since infinities
        // cannot be set as a range.
        if (!std::isfinite(low[a])) {
            low[a] = 0;
            high[a] = 1;
        }
        // Every change of an axis lays the chart out anew: a live reply that keeps within
        // what is shown changes none.
        if (fitted_[a] == std::pair{low[a], high[a]}) {
            continue;
        }
        // Holds the limits before margin and rounding, because applyNiceNumbers changes the axis
        // and its own range would not compare equal.
        fitted_[a] = {low[a], high[a]};
        // Five percent on each side, at least 0.5: 220 to 240 becomes 219 to 241, and a flat line
        // at 230 gets 229.5 to 230.5 instead of an empty range. applyNiceNumbers then rounds to
        // even ticks.
        const double margin = std::max((high[a] - low[a]) * 0.05, 0.5);
        axis->setRange(low[a] - margin, high[a] + margin);
        axis->applyNiceNumbers();
    }
}

// The mark is kept while it lies outside the range and shows again when SetTimeRange brings its
// time back into view. No time removes it, together with its text.
void TrendChart::SetCursor(std::optional<qint64> timeMs, const QString& text) {
    cursorMs_ = timeMs;
    cursorText_ = timeMs ? text : QString();
    PlaceCursor();
}

void TrendChart::PlaceCursor() {
    const QRectF plot = parts_->chart->plotArea();
    if (!cursorMs_ || *cursorMs_ < fromMs_ || *cursorMs_ > toMs_ || plot.width() <= 0) {
        parts_->cursorLine->hide();
        parts_->cursorLabel->hide();
        parts_->cursorBox->hide();
        return;
    }
    // The inverse of TimeAt: a time a quarter into the range, on a plot from 100 to 600, lands at
    // x = 225.
    const double share =
        static_cast<double>(*cursorMs_ - fromMs_) / static_cast<double>(toMs_ - fromMs_);
    const double x = plot.left() + share * plot.width();
    parts_->cursorLine->setLine(x, plot.top(), x, plot.bottom());
    parts_->cursorLine->show();
    parts_->cursorLabel->setText(cursorText_);
    const QRectF box = parts_->cursorLabel->boundingRect();
    // Beside the mark, on whichever side leaves the text inside the plot.
    const double left = x + 6 + box.width() <= plot.right() ? x + 6 : x - 6 - box.width();
    parts_->cursorLabel->setPos(left, plot.top() + 4);
    parts_->cursorLabel->show();
    // boundingRect is in the label's own coordinates, so it is moved to the label's position and
    // then widened by 3 pixels sideways and 2 up and down.
    parts_->cursorBox->setRect(box.translated(left, plot.top() + 4).adjusted(-3, -2, 3, 2));
    parts_->cursorBox->show();
}

int TrendChart::PlotWidth() const {
    const int width = static_cast<int>(parts_->chart->plotArea().width());
    // Before the first layout the plot has no size yet: assume most of the widget.
    return width > 0 ? width : std::max(100, this->width() - 120);
}

// Counts what is drawn, not what lines_ holds: a banded run of 100 points counts 300, its 100
// means and two ends for each stroke.
std::size_t TrendChart::PointCount() const {
    std::size_t count = 0;
    for (const auto& line : parts_->runs) {
        for (const Parts::RunSeries& run : line) {
            count += static_cast<std::size_t>(run.mean->count());
            if (run.band != nullptr) {
                count += static_cast<std::size_t>(run.band->count());
            }
        }
    }
    return count;
}

// Reads the strokes back from the drawn series, one per point. Min and max undo the alternating
// order of BandPair; the mean is set to 0 because a stroke does not carry it.
std::vector<ChartPoint> TrendChart::BandStrokes(std::size_t index) const {
    std::vector<ChartPoint> strokes;
    if (index >= parts_->runs.size()) {
        return strokes;
    }
    for (const Parts::RunSeries& run : parts_->runs[index]) {
        if (run.band == nullptr) {
            continue;
        }
        const QList<QPointF> points = run.band->points();
        for (qsizetype i = 0; i + 1 < points.size(); i += 2) {
            const double low = std::min(points[i].y(), points[i + 1].y());
            const double high = std::max(points[i].y(), points[i + 1].y());
            // A stroke is vertical: both its ends lie at one time.
            const qint64 t =
                points[i].x() == points[i + 1].x() ? static_cast<qint64>(points[i].x()) : -1;
            strokes.push_back({t, 0, low, high});
        }
    }
    return strokes;
}

QImage TrendChart::Render() const {
    return parts_->view->grab().toImage();
}

void TrendChart::RepaintNow() {
    // The scene is painted on the viewport, and repaint() does it before returning, where update()
    // would only queue it.
    parts_->view->viewport()->repaint();
}

// Takes viewport coordinates and gives the time under them, or nothing left or right of the plot.
// The height is not checked, so the axis labels below the plot also yield a time.
std::optional<qint64> TrendChart::TimeAt(const QPointF& viewPos) const {
    const QPointF scenePos = parts_->view->mapToScene(viewPos.toPoint());
    const QPointF chartPos = parts_->chart->mapFromScene(scenePos);
    const QRectF plot = parts_->chart->plotArea();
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
            // One notch is 120 units: 240 gives 2 and a factor of 0.64, -120 gives -1 and 1.25. A
            // smaller turn gives 0 and changes nothing.
            const int notches = wheel->angleDelta().y() / 120;
            if (!at || notches == 0) {
                return true;
            }
            const double factor = std::pow(kZoomStep, notches);
            const double range = static_cast<double>(toMs_ - fromMs_) * factor;
            const double share =
                static_cast<double>(*at - fromMs_) / static_cast<double>(toMs_ - fromMs_);
            const qint64 span = std::max(kShortestRangeMs, static_cast<qint64>(range));
            // Keeps the time under the pointer in place: in a range of 0 to 100000 ms with the
            // pointer at 25000, one notch in gives a span of 80000 from 5000 to 85000, and 25000
            // is still a quarter in. The share is applied to the clamped span, so this holds at
            // the shortest range too.
            const qint64 from = *at - static_cast<qint64>(share * static_cast<double>(span));
            emit RangeRequested(from, from + span);
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                dragStart_ = mouse->position();
                // Moves are measured from the range at the press; measured from the current range,
                // which each move shifts, the shifts would add up.
                dragFromMs_ = fromMs_;
                dragToMs_ = toMs_;
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (dragStart_ && (mouse->buttons() & Qt::LeftButton)) {
                // The drawn lines move with the axis; the data for the new range comes on
                // release.
                const double width = std::max(1.0, parts_->chart->plotArea().width());
                const double dx = mouse->position().x() - dragStart_->x();
                const qint64 shift =
                    static_cast<qint64>(-dx / width * static_cast<double>(dragToMs_ - dragFromMs_));
                // Dragging right shows earlier times: 100 of 500 pixels over a ten-minute range
                // shifts it by -120000 ms.
                SetTimeRange(dragFromMs_ + shift, dragToMs_ + shift);
            } else if (const std::optional<qint64> at = TimeAt(mouse->position())) {
                emit CursorMoved(*at);
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (dragStart_) {
                dragStart_.reset();
                // A click that did not shift the range asks for no new data.
                if (fromMs_ != dragFromMs_) {
                    emit RangeRequested(fromMs_, toMs_);
                }
            }
            // Returning true keeps the event from the view, so its own mouse handling does not run
            // as well.
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

}  // namespace lumacor
