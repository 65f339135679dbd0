/*
 * Draws a group's cell voltages as bars and turns clicks and keys into cell numbers. Painting and
 * hit testing both take their geometry from BarRect(), which rests on PlotRect() and Scale(), so a
 * click finds the bar that is drawn there at any widget size. Indexes count from 0 inside; the
 * cells named by cellClicked, CellAt() and CurrentCell() count from 1. SetSummary() replaces the
 * data and asks for a repaint, while the current bar is remembered separately.
 */
#include "records/cell_bars.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "records/record_texts.h"

namespace lumacor {

namespace {

// A colour-blind-safe set (Okabe and Ito): a quiet grey for the rest, vermilion and blue for
// the extremes, bluish green for the mean.
constexpr QRgb kBarColour = 0xa9b4c2;
constexpr QRgb kHighestColour = 0xd55e00;
constexpr QRgb kLowestColour = 0x0072b2;
constexpr QRgb kMeanColour = 0x009e73;
// Steps between grid lines; both ends are drawn, so there is one line more than this.
constexpr int kTicks = 5;

}  // namespace

CellBars::CellBars(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 260);
    setCursor(Qt::PointingHandCursor);
    // A plain widget takes focus from neither Tab nor a click; this allows both, so that the keys
    // arrive here.
    setFocusPolicy(Qt::StrongFocus);
}

CellBars::Mark CellBars::MarkOf(std::size_t index) const {
    if (!summary_ || index >= summary_->volts.size()) {
        return Mark::kNone;
    }
    // The extremes are read from the same vector as the bar's own voltage, so comparing doubles
    // with == is exact here, and ties share the mark.
    const double high = summary_->volts[summary_->highest];
    const double low = summary_->volts[summary_->lowest];
    if (high == low) {
        return Mark::kNone;
    }
    const double volts = summary_->volts[index];
    return volts == high ? Mark::kHighest : volts == low ? Mark::kLowest : Mark::kNone;
}

// Needs a summary and an index within it. The sign is judged from the formatted text rather than
// the number, so a tiny positive deviation written as "0.0" gets no plus.
QString CellBars::DeviationText(std::size_t index) const {
    const QString text = FormatRecordNumber(summary_->DeviationOf(index), 1);
    return text.startsWith(QLatin1Char('-')) || text == QStringLiteral("0.0")
               ? text
               : QLatin1Char('+') + text;
}

std::optional<int> CellBars::CurrentCell() const {
    if (!summary_ || summary_->volts.empty()) {
        return std::nullopt;
    }
    // Clamped on reading, because a new summary may hold fewer cells: index 17 with 12 cells gives
    // cell 12. current_ itself keeps 17, so a longer summary brings the old place back.
    return static_cast<int>(std::min(current_, summary_->volts.size() - 1)) + 1;
}

void CellBars::SetSummary(std::optional<history::CellSummary> summary) {
    summary_ = std::move(summary);
    update();
}

std::pair<double, double> CellBars::Scale() const {
    if (!summary_) {
        return {0.0, 1.0};
    }
    const double low = summary_->volts[summary_->lowest];
    const double high = summary_->volts[summary_->highest];
    // At least a volt of scale, and room above the highest bar for its labels.
    const double spread = std::max(1.0, high - low);
    // Cells from 11.8 to 12.6 V have a spread of 1.0 and give 10 to 14. If every cell reads 12.0 V
    // the range is 11 to 13, so the divisions by its width still work.
    return {std::max(0.0, std::floor(low - spread)), std::ceil(high + spread * 0.5)};
}

// The margins hold text: 56 pixels on the left for the scale, 44 above for labels and the mean's
// caption, 40 below for cell numbers and the axis title, 16 on the right. The lower bound of 1
// keeps the rectangle valid in a tiny widget.
QRectF CellBars::PlotRect() const {
    return QRectF(56, 44, std::max(1, width() - 72), std::max(1, height() - 84));
}

// Needs a summary. Each cell has an equal slot, of which the bar takes the middle 70%: 16 cells on
// a plot 688 wide have slots of 43 and bars of about 30.
QRectF CellBars::BarRect(std::size_t index) const {
    const QRectF plot = PlotRect();
    const auto count = static_cast<double>(summary_->volts.size());
    const double slot = plot.width() / count;
    const auto [low, high] = Scale();
    // On a scale of 10 to 14 V, a cell at 12 V has a share of 0.5 and reaches halfway up.
    const double share = (summary_->volts[index] - low) / (high - low);
    const double top = plot.bottom() - std::clamp(share, 0.0, 1.0) * plot.height();
    return QRectF(plot.left() + slot * static_cast<double>(index) + slot * 0.15, top, slot * 0.7,
                  plot.bottom() - top);
}

std::optional<int> CellBars::CellAt(const QPoint& pos) const {
    if (!summary_) {
        return std::nullopt;
    }
    const QRectF plot = PlotRect();
    for (std::size_t i = 0; i < summary_->volts.size(); ++i) {
        QRectF column = BarRect(i);
        // The whole height of the plot above a bar counts as the bar, so a short one is as easy to
        // hit as a tall one. The gaps between bars belong to no cell.
        column.setTop(plot.top());
        if (column.contains(pos)) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

void CellBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRectF plot = PlotRect();
    if (!summary_) {
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("记录里还没有这一组的单体电压。"));
        return;
    }
    // Plain variables: clang 14 cannot capture structured bindings in a lambda.
    const std::pair<double, double> scale = Scale();
    const double low = scale.first;
    const double high = scale.second;
    // Widget y grows downwards, so a higher voltage is subtracted from the plot's bottom edge.
    const auto yOf = [&](double volts) {
        return plot.bottom() - (volts - low) / (high - low) * plot.height();
    };
    // The grid goes first so that the bars cover it.
    painter.setPen(palette().color(QPalette::Mid));
    for (int tick = 0; tick <= kTicks; ++tick) {
        const double volts = low + (high - low) * tick / kTicks;
        const double y = yOf(volts);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.drawText(QRectF(0, y - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         FormatRecordNumber(volts, 1));
    }
    painter.drawText(QRectF(0, 4, plot.left() + 40, 16), Qt::AlignLeft, QStringLiteral("伏"));

    const QFontMetrics metrics(font());
    for (std::size_t i = 0; i < summary_->volts.size(); ++i) {
        const QRectF bar = BarRect(i);
        const Mark mark = MarkOf(i);
        const QRgb colour = mark == Mark::kHighest  ? kHighestColour
                            : mark == Mark::kLowest ? kLowestColour
                                                    : kBarColour;
        painter.fillRect(bar, QColor(colour));
        if (mark == Mark::kLowest) {
            // The pattern brush paints only its white strokes, leaving the blue beneath visible
            // between them.
            painter.fillRect(bar, QBrush(Qt::white, Qt::BDiagPattern));
        }
        // Set again for each bar, since the focus frame below leaves its dashed pen on the
        // painter.
        painter.setPen(palette().color(QPalette::Text));
        // Must match the number of lines in the label built below: voltage and deviation, plus the
        // mark if there is one. The box made from it ends 2 pixels above the bar.
        const int lines = mark == Mark::kNone ? 2 : 3;
        const QRectF above(bar.center().x() - 30, bar.top() - lines * metrics.height() - 2, 60,
                           lines * metrics.height());
        QString label =
            FormatRecordNumber(summary_->volts[i], 1) + QLatin1Char('\n') + DeviationText(i);
        if (mark != Mark::kNone) {
            label.prepend(mark == Mark::kHighest ? QStringLiteral("高\n") : QStringLiteral("低\n"));
        }
        painter.drawText(above, Qt::AlignHCenter | Qt::AlignBottom, label);
        painter.drawText(QRectF(bar.center().x() - 20, plot.bottom() + 2, 40, metrics.height()),
                         Qt::AlignHCenter, QString::number(i + 1));
        if (hasFocus() && CurrentCell() == static_cast<int>(i) + 1) {
            // The bar the keys act on: its whole column framed, number included.
            QPen focusPen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
            painter.setPen(focusPen);
            painter.drawRect(QRectF(bar.left() - 3, plot.top(), bar.width() + 6,
                                    plot.height() + metrics.height() + 4));
        }
    }
    // Drawn after the bars, or they would hide the line wherever they rise above the mean.
    QPen meanPen(QColor(kMeanColour), 2, Qt::DashLine);
    painter.setPen(meanPen);
    const double meanY = yOf(summary_->mean);
    painter.drawLine(QPointF(plot.left(), meanY), QPointF(plot.right(), meanY));
    // Above the plot, where no bar's labels stand.
    painter.drawText(
        QRectF(plot.left(), plot.top() - 2 * metrics.height() - 6, plot.width(), metrics.height()),
        Qt::AlignRight,
        QStringLiteral("虚线：平均 %1 伏").arg(FormatRecordNumber(summary_->mean, 2)));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(
        QRectF(plot.left(), plot.bottom() + metrics.height() + 4, plot.width(), metrics.height()),
        Qt::AlignHCenter, QStringLiteral("单体（点击查看它的历史曲线）"));
}

void CellBars::mousePressEvent(QMouseEvent* event) {
    if (const std::optional<int> cell = CellAt(event->position().toPoint())) {
        // Moved before the signal goes out, so the arrow keys carry on from the clicked bar.
        current_ = static_cast<std::size_t>(*cell - 1);
        update();
        emit cellClicked(*cell);
    }
}

void CellBars::keyPressEvent(QKeyEvent* event) {
    const std::optional<int> cell = CurrentCell();
    if (!cell) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The moves below stop at the first and last cell instead of wrapping round.
    const int last = static_cast<int>(summary_->volts.size());
    int next = *cell;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            next = std::max(1, *cell - 1);
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            next = std::min(last, *cell + 1);
            break;
        case Qt::Key_Home:
            next = 1;
            break;
        case Qt::Key_End:
            next = last;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit cellClicked(*cell);
            return;
        default:
            QWidget::keyPressEvent(event);  // Esc and the rest go on to the window
            return;
    }
    // next started from the clamped cell, so a remembered index beyond the last bar is replaced by
    // a valid one here.
    current_ = static_cast<std::size_t>(next - 1);
    update();
}

void CellBars::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The frame round the current bar is drawn only with focus, so gaining or losing it needs a
    // repaint.
    update();
}

void CellBars::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace lumacor
