#pragma once

#include <QTreeWidget>
#include <vector>

#include "history/trend_series.h"

namespace lumacor {

// The values a trend can show, grouped as on the main window (AC line 1 and 2, section 1 and
// 2, temperature) and the cells of each battery group, each with a check box.
class SeriesTree : public QTreeWidget {
    Q_OBJECT

  public:
    explicit SeriesTree(QWidget* parent = nullptr);

    std::vector<history::SeriesKey> Chosen() const;
    // Checks exactly these (and opens their groups), with one chosenChanged() at the end.
    void Choose(const std::vector<history::SeriesKey>& keys);

  signals:
    // The operator checked or unchecked a value or a group.
    void chosenChanged();

  private:
    bool choosing_ = false;
};

}  // namespace lumacor
