#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "history/store_location.h"

class QWidget;

namespace lumacor {

namespace history {
class HistoryRecorder;
}

class CCellChartDlg;
class CEventLogDlg;
class CTrendDlg;
class RecordAccess;

// The windows that read the record: trends, cell voltages and the event log. Each is made when
// first asked for and kept (hidden when closed, so that it opens again as it was left); all
// follow what the recorder records while a recorder is given. They never touch the port.
class RecordWindows : public QObject {
    Q_OBJECT

  public:
    // `parent`: the window they belong to (none for the viewer without a port).
    RecordWindows(history::StoreLocation location, QWidget* parent);
    ~RecordWindows() override;

    // Live replies, events and operations come from here from now on.
    void Follow(history::HistoryRecorder* recorder);

    CTrendDlg* ShowTrends();
    CEventLogDlg* ShowEventLog();
    CCellChartDlg* ShowCells();

    CTrendDlg* Trends() const { return trends_; }
    CEventLogDlg* EventLog() const { return eventLog_; }
    CCellChartDlg* Cells() const { return cells_; }

  private:
    CTrendDlg* TrendWindow();
    CCellChartDlg* CellWindow();
    void Raise(QWidget* window);

    QWidget* parent_;
    std::shared_ptr<RecordAccess> record_;
    QPointer<history::HistoryRecorder> recorder_;
    QPointer<CTrendDlg> trends_;
    QPointer<CEventLogDlg> eventLog_;
    QPointer<CCellChartDlg> cells_;
};

}  // namespace lumacor
