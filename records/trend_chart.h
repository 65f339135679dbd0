#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "records/trend_chart_engine.h"

namespace lumacor {

// A time chart behind a plain interface. The drawing is the chart module's (its
// TrendChartEngine, loaded with the first chart made), so that the chart and OpenGL libraries
// stay out of a run that never shows a trend; when the module cannot be loaded, the operator is
// told once and the chart says why in place of the lines. The chart draws what it is given;
// which range to show and what the cursor reads out are the window's business, reached
// through the signals.
class TrendChart : public QWidget {
    Q_OBJECT

  public:
    explicit TrendChart(QWidget* parent = nullptr);
    ~TrendChart() override;

    void SetAxisTitle(ChartAxis axis, const QString& title) { engine_->SetAxisTitle(axis, title); }
    void SetTimeRange(qint64 fromMs, qint64 toMs) { engine_->SetTimeRange(fromMs, toMs); }
    qint64 FromMs() const { return engine_->FromMs(); }
    qint64 ToMs() const { return engine_->ToMs(); }
    // Replaces every line.
    void SetLines(std::vector<ChartLine> lines) { engine_->SetLines(std::move(lines)); }
    // Appends to line `index`: to its last run, or as the start of a new one.
    void AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun) {
        engine_->AppendPoint(index, point, startsRun);
    }
    // Moves the last point of line `index` (its bucket took another sample).
    void ReplaceLastPoint(std::size_t index, const ChartPoint& point) {
        engine_->ReplaceLastPoint(index, point);
    }
    // A vertical mark at `timeMs` with `text` beside it; nullopt hides it.
    void SetCursor(std::optional<qint64> timeMs, const QString& text) {
        engine_->SetCursor(timeMs, text);
    }
    QString CursorText() const { return engine_->CursorText(); }
    // A value axis from `range.first` to `range.second` whatever is shown; nullopt: fitted to
    // the values again (the default).
    void SetValueRange(ChartAxis axis, std::optional<std::pair<double, double>> range) {
        engine_->SetValueRange(axis, range);
    }
    std::optional<std::pair<double, double>> FixedValueRange(ChartAxis axis) const {
        return engine_->FixedValueRange(axis);
    }
    // The range a value axis shows now.
    std::pair<double, double> ValueRange(ChartAxis axis) const { return engine_->ValueRange(axis); }
    // The reference lines (replaces those before); each is drawn while its axis shows values,
    // and that axis is fitted to take it in.
    void SetReferences(std::vector<ChartReference> references) {
        engine_->SetReferences(std::move(references));
    }
    const std::vector<ChartReference>& References() const { return engine_->References(); }
    // Those drawn: the ones whose axis shows values.
    const std::vector<ChartReference>& ShownReferences() const {
        return engine_->ShownReferences();
    }
    // The marks on the time axis (replaces those before).
    void SetMarks(std::vector<ChartMark> marks) { engine_->SetMarks(std::move(marks)); }
    const std::vector<ChartMark>& Marks() const { return engine_->Marks(); }
    // The texts of the marks within `reachPx` pixels of the plot's x coordinate `x` (chart
    // coordinates), one a line: what the tooltip shows there.
    QString MarksNear(double x, double reachPx = kChartMarkReachPx) const {
        return engine_->MarksNear(x, reachPx);
    }
    // A text across the middle of the plot ("无数据"); empty hides it.
    void SetNotice(const QString& text) { engine_->SetNotice(text); }
    QString Notice() const { return engine_->Notice(); }
    // The value axes shown: only those with a point in the range.
    bool AxisShown(ChartAxis axis) const { return engine_->AxisShown(axis); }

    const std::vector<ChartLine>& Lines() const { return engine_->Lines(); }
    // The ticks of the time axis, at round times for the range and the plot's width.
    const std::vector<TimeTick>& TimeTicksShown() const { return engine_->TimeTicksShown(); }
    // The plot area (chart coordinates), on whole pixels.
    QRectF PlotRect() const { return engine_->PlotRect(); }
    // Width of the plot area in pixels: the number of columns worth querying for.
    int PlotWidth() const { return engine_->PlotWidth(); }
    // Points the chart draws: each mean, and the two ends of each bar of a band.
    std::size_t PointCount() const { return engine_->PointCount(); }
    // The time, least and greatest value of each bar of line `index`'s band, all runs in
    // order: what the band shows.
    std::vector<ChartPoint> BandBars(std::size_t index) const { return engine_->BandBars(index); }
    // The chart as shown, for export.
    QImage Render() const { return engine_->Render(); }
    // Paints what changed now rather than at the next turn of the event loop (for timing).
    void RepaintNow() { engine_->RepaintNow(); }

  signals:
    // The operator zoomed (wheel, keys, box) or panned (drag, keys) to this range.
    void rangeRequested(qint64 fromMs, qint64 toMs);
    // The mouse rests over this time of the plot.
    void cursorMoved(qint64 timeMs);
    // Home was pressed: back to the range the window started from.
    void homeRequested();
    // Ctrl+Z or Backspace: back to the range before the last zoom or pan.
    void undoRequested();

  protected:
    // With the focus the chart takes keys: Left and Right pan by a tenth of the range, + and -
    // zoom about its middle, Home asks for the first range back, Ctrl+Z or Backspace for the
    // one before. Shift+drag zooms to the box dragged.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void RequestSpan(qint64 at, double share, double span);

    TrendChartEngine* engine_ = nullptr;  // a child
};

// The drawn chart for `parent`, telling `events`: the chart module's, or, when the module
// cannot be loaded, one that says why (the operator told once, in a box).
TrendChartEngine* MakeTrendChartEngine(QWidget* parent, TrendChartEvents events);

}  // namespace lumacor
