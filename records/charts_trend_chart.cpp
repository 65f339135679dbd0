#include "records/charts_trend_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTime>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "records/trend_plot.h"

namespace lumacor {

namespace {

// An empty series standing for a line in the legend: a line series, or a scatter series of the
// line's marker shape.
QXYSeries* LegendEntry(ChartMarker marker) {
    static const std::array<QScatterSeries::MarkerShape, 6> kShapes{
        QScatterSeries::MarkerShapeCircle,           QScatterSeries::MarkerShapeCircle,
        QScatterSeries::MarkerShapeRectangle,        QScatterSeries::MarkerShapeTriangle,
        QScatterSeries::MarkerShapeRotatedRectangle, QScatterSeries::MarkerShapePentagon};
    if (marker == ChartMarker::kNone) {
        return new QLineSeries;
    }
    auto* entry = new QScatterSeries;
    entry->setMarkerShape(kShapes[static_cast<std::size_t>(marker)]);
    entry->setMarkerSize(9);
    entry->setBorderColor(Qt::transparent);
    return entry;
}

// Room for one time label, so that neighbours never touch.
constexpr int kTickLabelWidth = 90;
// About what the value axes beside the plot take of the chart's width.
constexpr int kValueAxesWidth = 120;

}  // namespace

ChartsTrendChart::ChartsTrendChart(QWidget* parent, TrendChartEvents events)
    : TrendChartEngine(parent), events_(std::move(events)), parts_(std::make_unique<Parts>()) {
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    // A line's marker beside its name, a short stroke for a line without one.
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    chart->setMargins(QMargins(4, 4, 4, 4));
    // The view paints the white behind the chart: the chart's own rounded background is a
    // path filled over the whole chart at every repaint, a quarter of a live reply's paint.
    chart->setBackgroundVisible(false);
    parts_->chart = chart;
    parts_->timeAxis = new QCategoryAxis;
    parts_->timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart->addAxis(parts_->timeAxis, Qt::AlignBottom);
    const std::array<Qt::Alignment, kChartAxisCount> sides{Qt::AlignLeft, Qt::AlignRight,
                                                           Qt::AlignRight};
    for (std::size_t i = 0; i < kChartAxisCount; ++i) {
        auto* axis = new QValueAxis;
        axis->setVisible(false);
        chart->addAxis(axis, sides[i]);
        parts_->valueAxes[i] = axis;
    }
    parts_->plot = new PlotItem(chart, lines_, marks_, shownReferences_, [this] {
        PlotScale scale;
        scale.plot = PlotRect();
        scale.fromMs = static_cast<double>(fromMs_);
        scale.toMs = static_cast<double>(toMs_);
        for (std::size_t a = 0; a < kChartAxisCount; ++a) {
            scale.values[a] = {parts_->valueAxes[a]->min(), parts_->valueAxes[a]->max()};
        }
        return scale;
    });
    parts_->plot->setZValue(5);
    connect(chart, &QChart::plotAreaChanged, this,
            [this](const QRectF&) { parts_->plot->Place(PlotRect()); });
    parts_->view = new QChartView(chart, this);
    parts_->view->setRenderHint(QPainter::Antialiasing, false);
    parts_->view->setBackgroundBrush(Qt::white);
    // A live reply repaints the few columns it touched, not the whole view.
    parts_->view->setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    // Live replies repaint often: no painter state saved per item, no antialiasing margins.
    parts_->view->setOptimizationFlags(QGraphicsView::DontSavePainterState |
                                       QGraphicsView::DontAdjustForAntialiasing);
    parts_->view->viewport()->setMouseTracking(true);
    // The chart holding this, not the view inside it, is the stop of Tab and takes the keys.
    parts_->view->setFocusPolicy(Qt::NoFocus);
    parts_->view->setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    parts_->view->viewport()->installEventFilter(this);
    parts_->cursorLine = new QGraphicsLineItem(chart);
    parts_->cursorLine->setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
    parts_->cursorLine->setZValue(10);
    parts_->cursorLine->hide();
    parts_->cursorBox = new QGraphicsRectItem(chart);
    parts_->cursorBox->setBrush(QColor(255, 255, 255, 220));
    parts_->cursorBox->setPen(QPen(QColor(0xa0, 0xa0, 0xa0)));
    parts_->cursorBox->setZValue(10.5);
    parts_->cursorBox->hide();
    parts_->cursorLabel = new QGraphicsSimpleTextItem(chart);
    parts_->cursorLabel->setZValue(11);
    parts_->cursorLabel->hide();
    parts_->zoomBox = new QGraphicsRectItem(chart);
    parts_->zoomBox->setPen(QPen(QColor(0x00, 0x72, 0xb2), 1, Qt::DashLine));
    parts_->zoomBox->setBrush(QColor(0x00, 0x72, 0xb2, 40));
    parts_->zoomBox->setZValue(9);
    parts_->zoomBox->hide();
    parts_->notice = new QGraphicsSimpleTextItem(chart);
    parts_->notice->setZValue(12);
    QFont noticeFont = font();
    noticeFont.setPointSizeF(noticeFont.pointSizeF() * 1.5);
    parts_->notice->setFont(noticeFont);
    parts_->notice->setBrush(QColor(0x60, 0x60, 0x60));
    parts_->notice->hide();
    connect(chart, &QChart::plotAreaChanged, this, [this] { PlaceNotice(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(parts_->view);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    SetTimeRange(now - 600'000, now);
}

ChartsTrendChart::~ChartsTrendChart() = default;

void ChartsTrendChart::SetAxisTitle(ChartAxis axis, const QString& title) {
    parts_->valueAxes[ChartAxisIndex(axis)]->setTitleText(title);
}

void ChartsTrendChart::SetTimeRange(qint64 fromMs, qint64 toMs) {
    fromMs_ = fromMs;
    toMs_ = std::max(toMs, fromMs + 1);
    PlaceTimeTicks();
    parts_->plot->update();
    PlaceCursor();
}

void ChartsTrendChart::SetLines(std::vector<ChartLine> lines) {
    lines_ = std::move(lines);
    parts_->chart->removeAllSeries();
    parts_->legend.clear();
    for (const ChartLine& line : lines_) {
        QXYSeries* entry = LegendEntry(line.marker);
        entry->setName(line.name);
        entry->setColor(line.color);
        parts_->chart->addSeries(entry);
        entry->attachAxis(parts_->timeAxis);
        entry->attachAxis(parts_->valueAxes[ChartAxisIndex(line.axis)]);
        parts_->legend.push_back(entry);
    }
    FitValueAxes(false);
    parts_->plot->update();
}

void ChartsTrendChart::AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun) {
    if (index >= lines_.size()) {
        return;
    }
    std::vector<std::vector<ChartPoint>>& runs = lines_[index].runs;
    if (startsRun || runs.empty()) {
        runs.emplace_back();
    }
    std::vector<ChartPoint>& run = runs.back();
    run.push_back(point);
    if (!FitValueAxes(true)) {
        TouchEnd(run, run.size() >= 2 ? run[run.size() - 2].timeMs : point.timeMs);
    }
}

void ChartsTrendChart::ReplaceLastPoint(std::size_t index, const ChartPoint& point) {
    if (index >= lines_.size() || lines_[index].runs.empty() || lines_[index].runs.back().empty()) {
        return;
    }
    std::vector<ChartPoint>& run = lines_[index].runs.back();
    const qint64 was = run.back().timeMs;
    run.back() = point;
    if (!FitValueAxes(true)) {
        TouchEnd(run, was);
    }
}

void ChartsTrendChart::TouchEnd(const std::vector<ChartPoint>& run, qint64 wasEndMs) {
    // From the point before the last (its bar's right half and the segment into the last) to
    // the right edge of the last bar, where it was and where it is: a bar at a run's end
    // reaches out as far as it reaches in, half the distance to its neighbour.
    const std::size_t n = run.size();
    const qint64 end = run.back().timeMs;
    const qint64 before = n >= 2 ? run[n - 2].timeMs : end;
    const qint64 beforeThat = n >= 3 ? run[n - 3].timeMs : before;
    const qint64 reach = std::max({end - before, wasEndMs - before, before - beforeThat});
    // The first bar of a run of two reaches out to the left by as much as its neighbour.
    const qint64 leftReach = n == 2 ? reach : 0;
    parts_->plot->Touch(std::min(before, wasEndMs) - leftReach, std::max(end, wasEndMs) + reach);
}

bool ChartsTrendChart::FitValueAxes(bool keepWhileInside) {
    std::array<double, kChartAxisCount> low;
    std::array<double, kChartAxisCount> high;
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    std::array<bool, kChartAxisCount> used{};
    for (const ChartLine& line : lines_) {
        const std::size_t a = ChartAxisIndex(line.axis);
        for (const auto& run : line.runs) {
            for (const ChartPoint& point : run) {
                if (point.timeMs < fromMs_ || point.timeMs > toMs_) {
                    continue;
                }
                // An axis without a point to read off it would show a made-up scale.
                used[a] = true;
                low[a] = std::min(low[a], line.band ? point.min : point.mean);
                high[a] = std::max(high[a], line.band ? point.max : point.mean);
            }
        }
    }
    // A reference line is part of what an axis with values shows, and only of that.
    shownReferences_.clear();
    for (const ChartReference& reference : references_) {
        const std::size_t a = ChartAxisIndex(reference.axis);
        if (used[a]) {
            low[a] = std::min(low[a], reference.value);
            high[a] = std::max(high[a], reference.value);
            shownReferences_.push_back(reference);
        }
    }
    bool changed = false;
    for (std::size_t a = 0; a < kChartAxisCount; ++a) {
        QValueAxis* axis = parts_->valueAxes[a];
        if (axis->isVisible() != used[a]) {
            axis->setVisible(used[a]);
            changed = true;
        }
        if (fixed_[a]) {
            // A range the operator fixed stays; the values are drawn against it.
            if (axis->min() != fixed_[a]->first || axis->max() != fixed_[a]->second) {
                axis->setRange(fixed_[a]->first, fixed_[a]->second);
                changed = true;
            }
            continue;
        }
        if (!std::isfinite(low[a])) {
            low[a] = 0;
            high[a] = 1;
        }
        // Every change of an axis lays the chart out anew: a live point that stays within the
        // axis shown, and leaves the values spread over at least half of what it was fitted
        // to, changes none.
        const auto [fittedLow, fittedHigh] = fitted_[a];
        const bool inside = low[a] >= axis->min() && high[a] <= axis->max() &&
                            high[a] - low[a] >= (fittedHigh - fittedLow) / 2;
        if (fitted_[a] == std::pair{low[a], high[a]} || (keepWhileInside && inside)) {
            continue;
        }
        fitted_[a] = {low[a], high[a]};
        const double margin = std::max((high[a] - low[a]) * 0.05, 0.5);
        axis->setRange(low[a] - margin, high[a] + margin);
        axis->applyNiceNumbers();
        changed = true;
    }
    if (changed) {
        parts_->plot->update();
    }
    return changed;
}

void ChartsTrendChart::SetCursor(std::optional<qint64> timeMs, const QString& text) {
    cursorMs_ = timeMs;
    cursorText_ = timeMs ? text : QString();
    PlaceCursor();
}

void ChartsTrendChart::PlaceCursor() {
    const QRectF plot = parts_->chart->plotArea();
    if (!cursorMs_ || *cursorMs_ < fromMs_ || *cursorMs_ > toMs_ || plot.width() <= 0) {
        parts_->cursorLine->hide();
        parts_->cursorLabel->hide();
        parts_->cursorBox->hide();
        return;
    }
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
    parts_->cursorBox->setRect(box.translated(left, plot.top() + 4).adjusted(-3, -2, 3, 2));
    parts_->cursorBox->show();
}

QRectF ChartsTrendChart::PlotRect() const {
    // On whole pixels: the time labels, centred on their ticks, leave the plot's edges at
    // fractions of a pixel, and lines clipped to a repainted part there would be drawn a
    // pixel off the same lines drawn whole.
    const QRectF plot = parts_->chart->plotArea();
    return QRectF(std::round(plot.left()), std::round(plot.top()), std::round(plot.width()),
                  std::round(plot.height()));
}

int ChartsTrendChart::TickRoom() const {
    // Judged by the widget's width, not the plot's: the labels move the plot's edges, and
    // a room judged by those would make the labels change again.
    return std::max(2, (width() - kValueAxesWidth) / kTickLabelWidth);
}

void ChartsTrendChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (TickRoom() != tickRoom_) {
        PlaceTimeTicks();
    }
}

void ChartsTrendChart::PlaceTimeTicks() {
    QCategoryAxis* axis = parts_->timeAxis;
    for (const QString& label : axis->categoriesLabels()) {
        axis->remove(label);
    }
    axis->setRange(static_cast<double>(fromMs_), static_cast<double>(toMs_));
    axis->setStartValue(static_cast<double>(fromMs_));
    tickRoom_ = TickRoom();
    ticks_ = TimeTicks(fromMs_, toMs_, tickRoom_);
    // A label hanging over the plot's edge would push the edge in by half its width, and
    // the plot would jump as the ticks move (live): ticks that close to an end go unlabelled.
    const double span = static_cast<double>(toMs_ - fromMs_);
    const double clear = kTickLabelWidth / 2.0 / std::max(1, width() - kValueAxesWidth);
    std::erase_if(ticks_, [&](const TimeTick& tick) {
        const double share = static_cast<double>(tick.timeMs - fromMs_) / span;
        return share < clear || share > 1 - clear;
    });
    for (const TimeTick& tick : ticks_) {
        // The axis keeps one category a label: a time of day that recurs on another day
        // ("12:00" twice over two days) is told apart by an invisible mark.
        QString label = tick.label;
        while (axis->categoriesLabels().contains(label)) {
            label += QChar(0x200B);
        }
        axis->append(label, static_cast<double>(tick.timeMs));
    }
}

int ChartsTrendChart::PlotWidth() const {
    const int width = static_cast<int>(parts_->chart->plotArea().width());
    // Before the first layout the plot has no size yet: assume most of the widget.
    return width > 0 ? width : std::max(100, this->width() - 120);
}

std::size_t ChartsTrendChart::PointCount() const {
    std::size_t count = 0;
    for (const ChartLine& line : lines_) {
        for (const std::vector<ChartPoint>& run : line.runs) {
            // The mean, and the two ends of the band's bar.
            count += run.size() * (DrawsBand(line, run) ? 3 : 1);
        }
    }
    return count;
}

std::vector<ChartPoint> ChartsTrendChart::BandBars(std::size_t index) const {
    std::vector<ChartPoint> bars;
    if (index >= lines_.size()) {
        return bars;
    }
    for (const std::vector<ChartPoint>& run : lines_[index].runs) {
        if (DrawsBand(lines_[index], run)) {
            for (const ChartPoint& point : run) {
                bars.push_back({point.timeMs, 0, point.min, point.max});
            }
        }
    }
    return bars;
}

QImage ChartsTrendChart::Render() const {
    return parts_->view->grab().toImage();
}

void ChartsTrendChart::RepaintNow() {
    // What the event loop does next: the scene hands the parts marked changed to the view,
    // which asks for their paint; then that paint.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

}  // namespace lumacor

// The module's entry point (kMakeTrendChartEngineSymbol), looked up by name when it is loaded.
extern "C" Q_DECL_EXPORT lumacor::TrendChartEngine* lumacor_make_trend_chart(
    QWidget* parent, lumacor::TrendChartEvents events) {
    return new lumacor::ChartsTrendChart(parent, std::move(events));
}
