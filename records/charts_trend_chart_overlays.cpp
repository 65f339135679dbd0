/*
 * Keeps the data for what lies over or beside the lines and has the plot repainted when it
 * changes. The setters for value ranges and references fit the value axes before asking for the
 * repaint, while marks need only the repaint. The notice is a scene item of its own, which is
 * placed again whenever its text is set.
 */
#include <QDateTime>
#include <QStringList>
#include <cmath>

#include "records/charts_trend_chart.h"

// What the trend chart draws besides the lines: fixed value ranges, set-point lines, the marks
// on the time axis and the notice across the plot.

namespace lumacor {

void ChartsTrendChart::SetValueRange(ChartAxis axis,
                                     std::optional<std::pair<double, double>> range) {
    const std::size_t a = ChartAxisIndex(axis);
    fixed_[a] = range;
    // NaN equals no number, itself included, so no newly found range can pass for the one last
    // fitted.
    fitted_[a] = {std::nan(""), std::nan("")};  // fitted afresh when automatic again
    FitValueAxes(false);
    parts_->plot->update();
}

std::pair<double, double> ChartsTrendChart::ValueRange(ChartAxis axis) const {
    const QValueAxis* shown = parts_->valueAxes[ChartAxisIndex(axis)];
    return {shown->min(), shown->max()};
}

void ChartsTrendChart::SetReferences(std::vector<ChartReference> references) {
    references_ = std::move(references);
    FitValueAxes(false);
    parts_->plot->update();
}

void ChartsTrendChart::SetMarks(std::vector<ChartMark> marks) {
    marks_ = std::move(marks);
    parts_->plot->update();
}

// Here x is in chart coordinates, like PlotRect. A mark a quarter of the way through the range, in
// a plot starting at 50 and 400 wide, stands at 150, so x = 147 finds it with a reach of 5.
// Several marks in reach give one line each, in the order of marks_.
QString ChartsTrendChart::MarksNear(double x, double reachPx) const {
    const QRectF plot = PlotRect();
    QStringList texts;
    for (const ChartMark& mark : marks_) {
        const double at = plot.left() + static_cast<double>(mark.timeMs - fromMs_) /
                                            static_cast<double>(toMs_ - fromMs_) * plot.width();
        if (std::abs(at - x) <= reachPx) {
            // Both texts go into one arg call, so a percent sign with a digit in the mark's text
            // is not taken for a placeholder.
            texts << QStringLiteral("%1 %2").arg(QDateTime::fromMSecsSinceEpoch(mark.timeMs)
                                                     .toString(QStringLiteral("yyyy/M/d HH:mm:ss")),
                                                 mark.text);
        }
    }
    return texts.join(QLatin1Char('\n'));
}

void ChartsTrendChart::SetNotice(const QString& text) {
    parts_->notice->setText(text);
    parts_->notice->setVisible(!text.isEmpty());
    PlaceNotice();
}

QString ChartsTrendChart::Notice() const {
    return parts_->notice->isVisible() ? parts_->notice->text() : QString();
}

void ChartsTrendChart::PlaceNotice() {
    const QRectF plot = PlotRect();
    const QRectF box = parts_->notice->boundingRect();
    // setPos places the item's origin, not its middle, so the box's own centre is taken off.
    parts_->notice->setPos(plot.center() - box.center());
}

bool ChartsTrendChart::AxisShown(ChartAxis axis) const {
    return parts_->valueAxes[ChartAxisIndex(axis)]->isVisible();
}

}  // namespace lumacor
