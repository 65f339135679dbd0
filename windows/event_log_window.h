#pragma once

#include <QWidget>
#include <memory>

#include "history/event_query.h"
#include "history/history_records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTableWidget;

namespace lumacor {

class EventLogFilter;
class EventLogModel;
class RecordAccess;

// The event log: alarms raised and cleared, module and state changes, communication lost and
// restored, and the operations record, newest first; filtered by kind and a text; the
// conditions active now with the time each began; live as entries are recorded.
class CEventLogDlg : public QWidget {
    Q_OBJECT

  public:
    // Entries read at most, newest first; older ones stay in the record and its export.
    static constexpr int kEntryLimit = 20'000;

    explicit CEventLogDlg(std::shared_ptr<RecordAccess> record, QWidget* parent = nullptr);
    ~CEventLogDlg() override;

    const EventLogModel& Model() const { return *model_; }
    const EventLogFilter& Filter() const { return *filter_; }
    const history::ActiveConditions& Active() const { return active_; }
    // Chooses the kind filter by its text ("全部" for all); false if there is no such entry.
    bool ChooseKind(const QString& text);
    void SetSearchText(const QString& text);
    // Writes the entries shown to `path`; false, with a box shown, when it cannot.
    bool ExportCsv(const QString& path);

  public slots:
    // Reads the record afresh.
    void Reload();
    void OnEventRecorded(const history::EventRecord& record);
    void OnOperationRecorded(const history::OperationRecord& record);

  private:
    QWidget* BuildControls();
    void Add(const history::LogEntry& entry);
    void ShowActive();
    void ShowCounts();
    void AskCsv();

    std::shared_ptr<RecordAccess> record_;
    EventLogModel* model_ = nullptr;
    EventLogFilter* filter_ = nullptr;
    QComboBox* kinds_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTableView* table_ = nullptr;
    QTableWidget* activeTable_ = nullptr;
    QLabel* counts_ = nullptr;
    history::ActiveConditions active_;
};

}  // namespace lumacor
