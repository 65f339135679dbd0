#pragma once

#include <QWidget>
#include <optional>

#include "history/cell_query.h"

namespace lumacor {

// The cells of one reply as bars against a voltage scale, the group's mean as a line across
// them, every cell at the highest voltage in vermilion and marked 高, every one at the lowest
// in blue, hatched and marked 低 (told apart without colour too), each bar labelled with its
// voltage and its deviation from the mean in the reply's precision (tenths of a volt). A click on a
// bar names its cell; so does Enter on the current bar, which the arrow keys (and Home, End) move
// while the bars have the focus.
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
    enum class Mark { kNone, kHighest, kLowest };
    // How bar `index` (0-based) is marked: all cells at the highest or lowest voltage are,
    // none when every cell reads the same.
    Mark MarkOf(std::size_t index) const;
    // "+0.1", "0.0", "-0.2": bar `index`'s deviation from the mean.
    QString DeviationText(std::size_t index) const;
    // The bar the keys act on (1..), if there are bars.
    std::optional<int> CurrentCell() const;

    QSize sizeHint() const override { return {760, 360}; }

  signals:
    void cellClicked(int cell);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QRectF PlotRect() const;
    QRectF BarRect(std::size_t index) const;

    std::optional<history::CellSummary> summary_;
    std::size_t current_ = 0;  // index of the current bar
};

}  // namespace lumacor
