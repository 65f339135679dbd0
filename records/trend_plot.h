#pragma once

#include <QGraphicsItem>
#include <QRectF>
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "records/trend_chart_engine.h"

// The trend chart's own drawing of its lines and bands, inside the chart's plot area; nothing
// here touches the chart classes.
namespace lumacor {

inline constexpr std::size_t kChartAxisCount = 3;

inline std::size_t ChartAxisIndex(ChartAxis axis) {
    return static_cast<std::size_t>(axis);
}

// Where a line's values fall in the plot: the plot's rectangle in chart coordinates, the time
// range across it and each axis's value range up it.
struct PlotScale {
    QRectF plot;
    double fromMs = 0;
    double toMs = 1;
    std::array<std::pair<double, double>, kChartAxisCount> values{};

    double X(qint64 timeMs) const {
        return plot.left() +
               (static_cast<double>(timeMs) - fromMs) / (toMs - fromMs) * plot.width();
    }
    double Y(ChartAxis axis, double value) const {
        const auto [low, high] = values[ChartAxisIndex(axis)];
        return plot.bottom() - (value - low) / std::max(high - low, 1e-9) * plot.height();
    }
    qint64 TimeAt(double x) const {
        return static_cast<qint64>(fromMs + (x - plot.left()) / std::max(plot.width(), 1.0) *
                                                (toMs - fromMs));
    }
};

// Whether a run shows its band: a single point has none to show.
bool DrawsBand(const ChartLine& line, const std::vector<ChartPoint>& run);

// The lines and their bands, drawn into the chart's plot area. Qt Charts' own line series
// stroke their whole path again for its hit shape at every point added or moved (about 0.3 µs
// a point, most of a live reply's cost on a banded day) and repaint all of it; this item maps
// the points when it paints, only those in the part exposed, and a live point marks only the
// columns it touches.
class PlotItem : public QGraphicsItem {
  public:
    PlotItem(QGraphicsItem* parent, const std::vector<ChartLine>& lines,
             const std::vector<ChartMark>& marks, const std::vector<ChartReference>& references,
             std::function<PlotScale()> scale)
        : QGraphicsItem(parent),
          lines_(lines),
          marks_(marks),
          references_(references),
          scale_(std::move(scale)) {
        setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override { return plot_; }

    // The plot moved or changed size.
    void Place(const QRectF& plot) {
        if (plot != plot_) {
            prepareGeometryChange();
            plot_ = plot;
        }
        update();
    }

    // The columns from `fromMs` to `toMs` changed.
    void Touch(qint64 fromMs, qint64 toMs);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override;

  private:
    static constexpr double kLineWidth = 2;
    static constexpr double kBandOpacity = 0.27;
    static constexpr double kDotRadius = 2.5;
    static constexpr double kMarkerRadius = 4;
    static constexpr double kMarkersAcross = 12;
    // Pixels beyond the touched columns that are painted again. The line width and the dot
    // need 4; a wide line cut by the edge of a partial paint comes out a pixel different
    // within a few pixels of that edge (seen on steep segments), so the edge stays well clear
    // of what changed.
    static constexpr double kTouchMargin = 12;

    void DrawMarkers(QPainter& painter, const PlotScale& scale, const ChartLine& line, qint64 from,
                     qint64 to) const;

    void DrawMarks(QPainter& painter, const PlotScale& scale) const;
    void DrawReferences(QPainter& painter, const PlotScale& scale) const;

    const std::vector<ChartLine>& lines_;
    const std::vector<ChartMark>& marks_;
    const std::vector<ChartReference>& references_;
    std::function<PlotScale()> scale_;
    QRectF plot_;
};

}  // namespace lumacor
