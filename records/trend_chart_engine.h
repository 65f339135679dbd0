#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "records/time_ticks.h"

// What the trend chart draws, and the interface of the chart module that draws it
// (lumacor-trend-chart, loaded with the first trend window: records/trend_chart_loader.cpp).
// Everything here is defined in this header alone (the module compiles time_ticks.cpp itself),
// so that both the program and the module use it without linking each other.
namespace lumacor {

// The quantity a line is drawn against: each has an axis of its own.
enum class ChartAxis { kVolts, kAmperes, kDegrees };

// One point of a line: the mean, and the least and greatest value of the samples it stands
// for (all three equal for a single sample).
struct ChartPoint {
    qint64 timeMs = 0;  // UTC, milliseconds since the epoch
    double mean = 0;
    double min = 0;
    double max = 0;
};

// A shape drawn along a line, about every twelfth of the plot's width, and beside its name in
// the legend: what tells apart two lines of one colour.
enum class ChartMarker { kNone, kCircle, kSquare, kTriangle, kDiamond, kPentagon };

// One line of the chart, cut into runs: the line is drawn within a run and never across the
// gap between two runs. A run of one point is drawn as a dot.
struct ChartLine {
    QString name;
    ChartAxis axis = ChartAxis::kVolts;
    QColor color;
    ChartMarker marker = ChartMarker::kNone;
    bool band = false;  // draw the min-max band behind the mean
    std::vector<std::vector<ChartPoint>> runs;
};

// A horizontal line at a value of an axis, named at its right end: a set point.
struct ChartReference {
    ChartAxis axis = ChartAxis::kVolts;
    double value = 0;
    QString text;  // "浮充电压 245 V"
};

// A moment marked on the time axis: an alarm raised or cleared, communication lost or back.
struct ChartMark {
    qint64 timeMs = 0;
    QString text;       // what hovering over it says: "告警 一段控母过压"
    bool ends = false;  // a clearing or a return (drawn in another colour)
};

// The shortest range the chart asks for, and the share of the range each zoom step shows
// (in; its inverse out).
inline constexpr qint64 kShortestChartRangeMs = 10'000;
inline constexpr double kChartZoomStep = 0.8;
// How near the pointer a mark is for its name to be shown, in pixels.
inline constexpr double kChartMarkReachPx = 4;

// A range `span` long (at least the shortest) about the time `at`, which stays `share` of the
// way through it: what a zoom about a point asks for.
inline std::pair<qint64, qint64> SpanAbout(qint64 at, double share, double span) {
    const qint64 length = std::max(kShortestChartRangeMs, static_cast<qint64>(span));
    const qint64 from = at - static_cast<qint64>(share * static_cast<double>(length));
    return {from, from + length};
}

// What the operator did on the drawn chart, told to the widget that holds it.
struct TrendChartEvents {
    std::function<void(qint64 fromMs, qint64 toMs)> rangeRequested;  // wheel, drag, box
    std::function<void(qint64 timeMs)> cursorMoved;                  // the mouse rests there
    std::function<void()> focusRequested;                            // a click on the plot
};

// The drawn chart, made by the chart module; TrendChart (records/trend_chart.h) holds one and
// documents each call. No Q_OBJECT and no signals: a meta-object of its own would be defined in
// one of the two binaries only, so what happens on the chart is told through TrendChartEvents.
class TrendChartEngine : public QWidget {
  public:
    using QWidget::QWidget;
    ~TrendChartEngine() override = default;

    virtual void SetAxisTitle(ChartAxis axis, const QString& title) = 0;
    virtual void SetTimeRange(qint64 fromMs, qint64 toMs) = 0;
    virtual qint64 FromMs() const = 0;
    virtual qint64 ToMs() const = 0;
    virtual void SetLines(std::vector<ChartLine> lines) = 0;
    virtual void AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun) = 0;
    virtual void ReplaceLastPoint(std::size_t index, const ChartPoint& point) = 0;
    virtual void SetCursor(std::optional<qint64> timeMs, const QString& text) = 0;
    virtual QString CursorText() const = 0;
    virtual void SetValueRange(ChartAxis axis, std::optional<std::pair<double, double>> range) = 0;
    virtual std::optional<std::pair<double, double>> FixedValueRange(ChartAxis axis) const = 0;
    virtual std::pair<double, double> ValueRange(ChartAxis axis) const = 0;
    virtual void SetReferences(std::vector<ChartReference> references) = 0;
    virtual const std::vector<ChartReference>& References() const = 0;
    virtual const std::vector<ChartReference>& ShownReferences() const = 0;
    virtual void SetMarks(std::vector<ChartMark> marks) = 0;
    virtual const std::vector<ChartMark>& Marks() const = 0;
    virtual QString MarksNear(double x, double reachPx) const = 0;
    virtual void SetNotice(const QString& text) = 0;
    virtual QString Notice() const = 0;
    virtual bool AxisShown(ChartAxis axis) const = 0;
    virtual const std::vector<ChartLine>& Lines() const = 0;
    virtual const std::vector<TimeTick>& TimeTicksShown() const = 0;
    virtual QRectF PlotRect() const = 0;
    virtual int PlotWidth() const = 0;
    virtual std::size_t PointCount() const = 0;
    virtual std::vector<ChartPoint> BandBars(std::size_t index) const = 0;
    virtual QImage Render() const = 0;
    virtual void RepaintNow() = 0;
    // The chart holding it has the keys (or no longer has them): show it.
    virtual void ShowFocus(bool focused) = 0;
};

// The module's one entry point: a new chart, a child of `parent`, that tells `events`.
using MakeTrendChartEngineFunction = TrendChartEngine* (*)(QWidget* parent,
                                                           TrendChartEvents events);
inline constexpr char kMakeTrendChartEngineSymbol[] = "lumacor_make_trend_chart";

}  // namespace lumacor
