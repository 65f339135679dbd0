#pragma once

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QValueAxis>
#include <QXYSeries>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "records/trend_chart_engine.h"
#include "records/trend_plot.h"

// The trend chart drawn with Qt Charts: the chart module (lumacor-trend-chart), the one part of
// the program that links the chart library. charts_trend_chart.cpp draws, its _input.cpp
// takes the mouse, its _overlays.cpp draws what lies over the lines.
namespace lumacor {

class ChartsTrendChart final : public TrendChartEngine {
  public:
    ChartsTrendChart(QWidget* parent, TrendChartEvents events);
    ~ChartsTrendChart() override;

    void SetAxisTitle(ChartAxis axis, const QString& title) override;
    void SetTimeRange(qint64 fromMs, qint64 toMs) override;
    qint64 FromMs() const override { return fromMs_; }
    qint64 ToMs() const override { return toMs_; }
    void SetLines(std::vector<ChartLine> lines) override;
    void AppendPoint(std::size_t index, const ChartPoint& point, bool startsRun) override;
    void ReplaceLastPoint(std::size_t index, const ChartPoint& point) override;
    void SetCursor(std::optional<qint64> timeMs, const QString& text) override;
    QString CursorText() const override { return cursorText_; }
    void SetValueRange(ChartAxis axis, std::optional<std::pair<double, double>> range) override;
    std::optional<std::pair<double, double>> FixedValueRange(ChartAxis axis) const override {
        return fixed_[static_cast<std::size_t>(axis)];
    }
    std::pair<double, double> ValueRange(ChartAxis axis) const override;
    void SetReferences(std::vector<ChartReference> references) override;
    const std::vector<ChartReference>& References() const override { return references_; }
    const std::vector<ChartReference>& ShownReferences() const override { return shownReferences_; }
    void SetMarks(std::vector<ChartMark> marks) override;
    const std::vector<ChartMark>& Marks() const override { return marks_; }
    QString MarksNear(double x, double reachPx) const override;
    void SetNotice(const QString& text) override;
    QString Notice() const override;
    bool AxisShown(ChartAxis axis) const override;
    const std::vector<ChartLine>& Lines() const override { return lines_; }
    const std::vector<TimeTick>& TimeTicksShown() const override { return ticks_; }
    QRectF PlotRect() const override;
    int PlotWidth() const override;
    std::size_t PointCount() const override;
    std::vector<ChartPoint> BandBars(std::size_t index) const override;
    QImage Render() const override;
    void RepaintNow() override;
    void ShowFocus(bool focused) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Parts {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QCategoryAxis* timeAxis = nullptr;  // milliseconds since the epoch, labels at round times
        std::array<QValueAxis*, kChartAxisCount> valueAxes{};
        PlotItem* plot = nullptr;
        QGraphicsLineItem* cursorLine = nullptr;
        QGraphicsSimpleTextItem* cursorLabel = nullptr;
        QGraphicsSimpleTextItem* notice = nullptr;
        QGraphicsRectItem* zoomBox = nullptr;
        QGraphicsRectItem* cursorBox = nullptr;  // behind the label, so the lines do not cross it
        // One empty series a line, for its entry in the legend; the plot item draws the line.
        std::vector<QXYSeries*> legend;
    };

    // Fits the value axes to what the range shows; true when one of them changed.
    // `keepWhileInside`: an axis the values still fit stays as it is (live points).
    bool FitValueAxes(bool keepWhileInside);
    // Marks for paint what a new or moved last point of `run` changed (`wasEndMs`: where
    // the run ended before).
    void TouchEnd(const std::vector<ChartPoint>& run, qint64 wasEndMs);
    std::optional<qint64> TimeAt(const QPointF& viewPos) const;
    // Asks for a range of `span` about the time `at`, `share` of the way through it.
    void RequestSpan(qint64 at, double share, double span) const;
    void PlaceCursor();
    void PlaceTimeTicks();
    void PlaceNotice();
    // The labels the plot's width has room for.
    int TickRoom() const;

    TrendChartEvents events_;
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
