#pragma once

#include <QWidget>
#include <optional>

#include "history/cell_query.h"

namespace lumacor {

// The cells of one reply as bars against a voltage scale, the group's mean as a line across
// them, the highest cell in red and the lowest in blue, each bar labelled with its voltage and
// its deviation from the mean. A click on a bar names its cell.
class CellBars : public QWidget {
    Q_OBJECT

  public:
    explicit CellBars(QWidget* parent = nullptr);

    void SetSummary(std::optional<history::CellSummary> summary);
    const std::optional<history::CellSummary>& Summary() const { return summary_; }
    // The cell (1..) under `pos`, if any.
    std::optional<int> CellAt(const QPoint& pos) const;
    // The voltage range the bars are drawn against: from a round value below the lowest cell
    // to one above the highest, so that a weak cell stands out.
    std::pair<double, double> Scale() const;

    QSize sizeHint() const override { return {760, 360}; }

  signals:
    void cellClicked(int cell);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QRectF PlotRect() const;
    QRectF BarRect(std::size_t index) const;

    std::optional<history::CellSummary> summary_;
};

}  // namespace lumacor
