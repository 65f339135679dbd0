#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "records/time_ticks.h"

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

// A time chart behind a plain interface: everything that touches the chart classes of the Qt
// version in use stays in trend_chart.cpp, so that a later chart module takes its place there
// alone. The chart draws what it is given; which range to show and what the cursor reads out
// are the window's business, reached through the signals.
class TrendChart : public QWidget {
    Q_OBJECT

  public:
    explicit TrendChart(QWidget* parent = nullptr);
    ~TrendChart() override;

    void SetAxisTitle(ChartAxis axis, const QString& title);
    void SetTimeRange(qint64 fromMs, qint64 toMs);
    qint64 FromMs() const { return fromMs_; }
    qint64 ToMs() const { return toMs_; }
    // Replaces every line.
    void SetLines(std::vector<ChartLine> lines);
    // Appends to line `index`: to its last run, or as the start of a new one.
    void AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun);
    // Moves the last point of line `index` (its bucket took another sample).
    void ReplaceLastPoint(std::size_t index, const ChartPoint& point);
    // A vertical mark at `timeMs` with `text` beside it; nullopt hides it.
    void SetCursor(std::optional<qint64> timeMs, const QString& text);
    QString CursorText() const { return cursorText_; }
    // A value axis from `range.first` to `range.second` whatever is shown; nullopt: fitted to
    // the values again (the default).
    void SetValueRange(ChartAxis axis, std::optional<std::pair<double, double>> range);
    std::optional<std::pair<double, double>> FixedValueRange(ChartAxis axis) const {
        return fixed_[static_cast<std::size_t>(axis)];
    }
    // The range a value axis shows now.
    std::pair<double, double> ValueRange(ChartAxis axis) const;
    // The reference lines (replaces those before); each is drawn while its axis shows values,
    // and that axis is fitted to take it in.
    void SetReferences(std::vector<ChartReference> references);
    const std::vector<ChartReference>& References() const { return references_; }
    // Those drawn: the ones whose axis shows values.
    const std::vector<ChartReference>& ShownReferences() const { return shownReferences_; }
    // The marks on the time axis (replaces those before).
    void SetMarks(std::vector<ChartMark> marks);
    const std::vector<ChartMark>& Marks() const { return marks_; }
    // The texts of the marks within `reachPx` pixels of the plot's x coordinate `x` (chart
    // coordinates), one a line: what the tooltip shows there.
    QString MarksNear(double x, double reachPx = 4) const;
    // A text across the middle of the plot ("无数据"); empty hides it.
    void SetNotice(const QString& text);
    QString Notice() const;
    // The value axes shown: only those with a point in the range.
    bool AxisShown(ChartAxis axis) const;

    const std::vector<ChartLine>& Lines() const { return lines_; }
    // The ticks of the time axis, at round times for the range and the plot's width.
    const std::vector<TimeTick>& TimeTicksShown() const { return ticks_; }
    // The plot area (chart coordinates), on whole pixels.
    QRectF PlotRect() const;
    // Width of the plot area in pixels: the number of columns worth querying for.
    int PlotWidth() const;
    // Points the chart draws: each mean, and the two ends of each bar of a band.
    std::size_t PointCount() const;
    // The time, least and greatest value of each bar of line `index`'s band, all runs in
    // order: what the band shows.
    std::vector<ChartPoint> BandBars(std::size_t index) const;
    // The chart as shown, for export.
    QImage Render() const;
    // Paints what changed now rather than at the next turn of the event loop (for timing).
    void RepaintNow();

  signals:
    // The operator zoomed (wheel) or panned (drag) to this range.
    void RangeRequested(qint64 fromMs, qint64 toMs);
    // The mouse rests over this time of the plot.
    void CursorMoved(qint64 timeMs);
    // Home was pressed: back to the range the window started from.
    void HomeRequested();
    // Ctrl+Z or Backspace: back to the range before the last zoom or pan.
    void UndoRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // With the focus the chart takes keys: Left and Right pan by a tenth of the range, + and -
    // zoom about its middle, Home asks for the first range back, Ctrl+Z or Backspace for the
    // one before. Shift+drag zooms to the box dragged.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Parts;
    // Fits the value axes to what the range shows; true when one of them changed.
    // `keepWhileInside`: an axis the values still fit stays as it is (live points).
    bool FitValueAxes(bool keepWhileInside);
    // Marks for paint what a new or moved last point of `run` changed (`wasEndMs`: where
    // the run ended before).
    void TouchEnd(const std::vector<ChartPoint>& run, qint64 wasEndMs);
    std::optional<qint64> TimeAt(const QPointF& viewPos) const;
    // A range of `span` about the time `share` of the way through the current one.
    void RequestSpan(qint64 at, double share, double span);
    void PlaceCursor();
    void PlaceTimeTicks();
    void PlaceNotice();
    // The labels the plot's width has room for.
    int TickRoom() const;

    std::unique_ptr<Parts> parts_;
    std::vector<ChartLine> lines_;
    std::vector<ChartMark> marks_;
    std::vector<ChartReference> references_;
    std::vector<ChartReference> shownReferences_;
    qint64 fromMs_ = 0;
    qint64 toMs_ = 0;
    std::optional<qint64> cursorMs_;
    std::vector<TimeTick> ticks_;
    int tickRoom_ = 0;
    QString cursorText_;
    // By axis: the least and greatest value it was last fitted to.
    std::array<std::pair<double, double>, 3> fitted_{};
    std::array<std::optional<std::pair<double, double>>, 3> fixed_{};
    std::optional<QPointF> dragStart_;
    std::optional<QPointF> boxStart_;  // a Shift+drag's start: the box zoomed to
    qint64 dragFromMs_ = 0;
    qint64 dragToMs_ = 0;
};

}  // namespace lumacor
