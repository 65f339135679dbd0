#pragma once

#include <QWidget>
#include <memory>

#include "history/cell_query.h"
#include "history/history_records.h"

class QButtonGroup;
class QLabel;

namespace lumacor {

class CellBars;
class RecordAccess;

// The cell voltages of a battery group at a glance, from its last recorded cell reply; follows
// new cell replies as they are recorded. A click on a cell asks for its trend.
class CellChartWindow : public QWidget {
    Q_OBJECT

  public:
    explicit CellChartWindow(std::shared_ptr<RecordAccess> record, QWidget* parent = nullptr);

    void ShowGroup(int group);
    int Group() const { return group_; }
    const CellBars& Bars() const { return *bars_; }
    QString SummaryText() const;

  public slots:
    void OnCellsRecorded(const history::CellsRecord& record);

  signals:
    void cellTrendRequested(int group, int cell);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowSummary(std::optional<history::CellSummary> summary);

    std::shared_ptr<RecordAccess> record_;
    CellBars* bars_ = nullptr;
    QButtonGroup* groups_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    int group_ = 1;
};

}  // namespace lumacor
