#include "records/trend_plot.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lumacor {

namespace {

// The points of `run` that lie between two times, with one more on each side so that the
// segments crossing the edges are drawn too.
std::pair<std::size_t, std::size_t> PointsBetween(const std::vector<ChartPoint>& run, qint64 from,
                                                  qint64 to) {
    const auto byTime = [](const ChartPoint& point, qint64 t) { return point.timeMs < t; };
    auto first = std::lower_bound(run.begin(), run.end(), from, byTime);
    auto last = std::lower_bound(first, run.end(), to, byTime);
    if (first != run.begin()) {
        --first;
    }
    if (last != run.end()) {
        ++last;
    }
    return {static_cast<std::size_t>(first - run.begin()),
            static_cast<std::size_t>(last - run.begin())};
}

// The pixel columns the band of point `i` covers: from halfway to the point before to halfway
// to the point after (at the ends of a run, as far out as in), so that the bars of neighbouring
// points meet without a gap and without covering a column twice. A bar of min to max a
// point, filled: a filled polygon of a year in ten-hour buckets swings across the whole band
// at every column, and its paint took about 60 ms a band.
std::pair<int, int> BarEdges(const PlotScale& scale, const std::vector<ChartPoint>& run,
                             std::size_t i) {
    const double x = scale.X(run[i].timeMs);
    const double before = i > 0 ? x - scale.X(run[i - 1].timeMs) : -1;
    const double after = i + 1 < run.size() ? scale.X(run[i + 1].timeMs) - x : -1;
    const double leftHalf = (before >= 0 ? before : after) / 2;
    const double rightHalf = (after >= 0 ? after : before) / 2;
    const int left = qRound(x - leftHalf);
    const int right = std::max(left + 1, qRound(x + rightHalf));
    return {left, right};
}

// A segment of the line, kLineWidth wide with square ends, filled as a quadrilateral. A
// stroked wide line is clipped before it is rasterised, so that the part of it repainted
// with a live point lands a pixel off the same line painted whole; a filled shape is decided
// pixel by pixel (by the pixels' centres) and comes out the same however it is clipped.
void FillSegment(QPainter& painter, const QPointF& from, const QPointF& to, double width) {
    const QPointF along = to - from;
    const double length = std::hypot(along.x(), along.y());
    const double half = width / 2;
    const QPointF unit = length > 0 ? along / length : QPointF(1, 0);
    const QPointF side(-unit.y() * half, unit.x() * half);
    const QPointF cap = unit * half;
    const std::array<QPointF, 4> corners{from - cap + side, to + cap + side, to + cap - side,
                                         from - cap - side};
    painter.drawConvexPolygon(corners.data(), static_cast<int>(corners.size()));
}

// Marker `marker` centred on `at`, filled: a filled shape is the same however it is clipped.
void FillMarker(QPainter& painter, ChartMarker marker, const QPointF& at, double radius) {
    switch (marker) {
        case ChartMarker::kNone:
            return;
        case ChartMarker::kCircle:
            painter.drawEllipse(at, radius, radius);
            return;
        case ChartMarker::kSquare:
            painter.drawRect(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius));
            return;
        default:
            break;
    }
    // Triangle, diamond, pentagon: corners round the centre, the first at the top.
    const int corners = marker == ChartMarker::kTriangle  ? 3
                        : marker == ChartMarker::kDiamond ? 4
                                                          : 5;
    std::array<QPointF, 5> points{};
    for (int i = 0; i < corners; ++i) {
        const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / corners;
        points[static_cast<std::size_t>(i)] =
            at + QPointF(std::cos(angle), std::sin(angle)) * radius * 1.2;
    }
    painter.drawConvexPolygon(points.data(), corners);
}

}  // namespace

// Whether a run shows its band: a single point has none to show.
bool DrawsBand(const ChartLine& line, const std::vector<ChartPoint>& run) {
    return line.band && run.size() > 1;
}

void PlotItem::Touch(qint64 fromMs, qint64 toMs) {
    const PlotScale scale = scale_();
    const double left = scale.X(std::min(fromMs, toMs)) - kTouchMargin;
    const double right = scale.X(std::max(fromMs, toMs)) + kTouchMargin;
    update(QRectF(left, plot_.top(), right - left, plot_.height()));
}

void PlotItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    const PlotScale scale = scale_();
    const QRectF exposed = option->exposedRect & scale.plot;
    if (exposed.isEmpty()) {
        return;
    }
    // The paint is clipped to what the view repaints, which is that part rounded out to
    // whole pixels: clipping to the part itself would leave a pixel column on its edge
    // wiped by the background and not drawn again.
    painter->setClipRect(scale.plot, Qt::IntersectClip);
    const qint64 from = scale.TimeAt(exposed.left() - kTouchMargin);
    const qint64 to = scale.TimeAt(exposed.right() + kTouchMargin);
    // Every band behind every line, each through a layer of its own: bars filled opaque
    // into it, then the layer laid over the plot translucent. Bars filled translucent
    // straight onto the plot are blended a row of one or two pixels at a time, about
    // 70 ms for the four tall bands of a year; the layer is blended in whole rows.
    const QRect area = exposed.toAlignedRect();
    const qreal ratio = painter->device()->devicePixelRatioF();
    for (const ChartLine& line : lines_) {
        if (!line.band) {
            continue;
        }
        QImage layer(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        QPainter bars(&layer);
        bars.translate(-area.topLeft());
        for (const std::vector<ChartPoint>& run : line.runs) {
            if (!DrawsBand(line, run)) {
                continue;
            }
            const auto [first, last] = PointsBetween(run, from, to);
            for (std::size_t i = first; i < last; ++i) {
                const auto [left, right] = BarEdges(scale, run, i);
                const int top = qRound(scale.Y(line.axis, run[i].max));
                const int bottom = qRound(scale.Y(line.axis, run[i].min));
                bars.fillRect(QRect(left, top, right - left, bottom - top + 1), line.color);
            }
        }
        bars.end();
        painter->setOpacity(kBandOpacity);
        painter->drawImage(area.topLeft(), layer);
        painter->setOpacity(1);
    }
    DrawMarks(*painter, scale);
    DrawReferences(*painter, scale);
    for (const ChartLine& line : lines_) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(line.color);
        for (const std::vector<ChartPoint>& run : line.runs) {
            if (run.size() == 1) {
                const QPointF at(scale.X(run[0].timeMs), scale.Y(line.axis, run[0].mean));
                painter->drawEllipse(at, kDotRadius, kDotRadius);
                continue;
            }
            const auto [first, last] = PointsBetween(run, from, to);
            QPointF previous;
            for (std::size_t i = first; i < last; ++i) {
                const QPointF at(scale.X(run[i].timeMs), scale.Y(line.axis, run[i].mean));
                if (i > first) {
                    FillSegment(*painter, previous, at, kLineWidth);
                }
                previous = at;
            }
        }
        DrawMarkers(*painter, scale, line, from, to);
    }
}

void PlotItem::DrawMarks(QPainter& painter, const PlotScale& scale) const {
    // A thin line across the plot and a foot at its bottom, filled (the same pixels however a
    // repaint is clipped): vermilion where a condition begins, bluish green where it ends.
    constexpr double kFoot = 6;
    for (const ChartMark& mark : marks_) {
        const double x = std::round(scale.X(mark.timeMs));
        if (x < scale.plot.left() || x > scale.plot.right()) {
            continue;
        }
        const QColor colour(mark.ends ? 0x009e73 : 0xd55e00);
        QColor faint = colour;
        faint.setAlpha(90);
        painter.fillRect(QRectF(x, scale.plot.top(), 1, scale.plot.height()), faint);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double bottom = scale.plot.bottom();
        const std::array<QPointF, 3> foot{QPointF(x - kFoot, bottom),
                                          QPointF(x + kFoot + 1, bottom),
                                          QPointF(x + 0.5, bottom - 1.5 * kFoot)};
        painter.drawConvexPolygon(foot.data(), static_cast<int>(foot.size()));
    }
}

void PlotItem::DrawReferences(QPainter& painter, const PlotScale& scale) const {
    // Dashes at fixed columns of the plot, filled: the same pixels in every repaint.
    constexpr double kDash = 6;
    constexpr double kGap = 4;
    const QColor colour(0x55, 0x55, 0x55);
    for (const ChartReference& reference : references_) {
        const auto [low, high] = scale.values[ChartAxisIndex(reference.axis)];
        if (reference.value < low || reference.value > high) {
            continue;
        }
        const double y = std::round(scale.Y(reference.axis, reference.value));
        painter.setPen(Qt::NoPen);
        for (double x = scale.plot.left(); x < scale.plot.right(); x += kDash + kGap) {
            painter.fillRect(QRectF(x, y, std::min(kDash, scale.plot.right() - x), 1), colour);
        }
        painter.setPen(colour);
        painter.drawText(QRectF(scale.plot.left(), y - 18, scale.plot.width() - 4, 16),
                         Qt::AlignRight | Qt::AlignBottom, reference.text);
    }
}

void PlotItem::DrawMarkers(QPainter& painter, const PlotScale& scale, const ChartLine& line,
                           qint64 from, qint64 to) const {
    if (line.marker == ChartMarker::kNone) {
        return;
    }
    // At the first point of each twelfth of the range: where they stand depends on the
    // points and the range alone, never on what part is being repainted.
    const double part = std::max(1.0, (scale.toMs - scale.fromMs) / kMarkersAcross);
    for (const std::vector<ChartPoint>& run : line.runs) {
        const auto [first, last] = PointsBetween(run, from, to);
        for (std::size_t i = first; i < last; ++i) {
            const auto slot = [&](std::size_t k) {
                return std::floor((static_cast<double>(run[k].timeMs) - scale.fromMs) / part);
            };
            if (i == 0 || slot(i) != slot(i - 1)) {
                FillMarker(painter, line.marker,
                           QPointF(scale.X(run[i].timeMs), scale.Y(line.axis, run[i].mean)),
                           kMarkerRadius);
            }
        }
    }
}

}  // namespace lumacor
