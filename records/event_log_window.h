#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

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
// conditions active now with the time each began; live as entries are recorded. A record that
// more than one panel wrote into says which panel each entry is from and shows one panel or
// all: at first the one this program polls (`polled`), or else the one that recorded last.
class EventLogWindow : public QWidget {
    Q_OBJECT

  public:
    // Entries read at most, newest first; older ones stay in the record and its export.
    static constexpr int kEntryLimit = 20'000;

    EventLogWindow(std::shared_ptr<RecordAccess> record, QWidget* parent = nullptr,
                   std::optional<history::SourceKey> polled = std::nullopt);
    ~EventLogWindow() override;

    const EventLogModel& Model() const { return *model_; }
    const EventLogFilter& Filter() const { return *filter_; }
    const history::ActiveConditions& Active() const { return active_; }
    // Chooses the kind filter by its text ("全部" for all); false if there is no such entry.
    bool ChooseKind(const QString& text);
    // Chooses the panel filter by its text ("全部面板" for all); false if there is no such entry.
    bool ChoosePanel(const QString& text);
    // The panel shown (source.id); nullopt when all are, or the record holds only one.
    std::optional<int> ShownPanel() const;
    // The texts of the panel filter's entries; empty when the record holds one panel only.
    QStringList PanelChoices() const;
    // The panel this program polls now: live entries are that panel's.
    void SetPolledSource(const history::SourceKey& polled);
    void SetSearchText(const QString& text);
    // Writes the entries shown to `path`; false, with a box shown, when it cannot.
    bool ExportCsv(const QString& path);

  public slots:
    // Reads the record afresh.
    void Reload();
    void OnEventRecorded(const history::EventRecord& record);
    void OnOperationRecorded(const history::OperationRecord& record);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* BuildControls();
    void Add(history::LogEntry entry);
    void ShowPanels();
    void ShowActive();
    void ShowCounts();
    void AskCsv();

    std::shared_ptr<RecordAccess> record_;
    EventLogModel* model_ = nullptr;
    EventLogFilter* filter_ = nullptr;
    QComboBox* kinds_ = nullptr;
    QLabel* panelsLabel_ = nullptr;
    QComboBox* panels_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTableView* table_ = nullptr;
    QTableWidget* activeTable_ = nullptr;
    QLabel* counts_ = nullptr;
    history::ActiveConditions active_;
    std::vector<history::PanelSource> sources_;
    std::optional<history::SourceKey> polled_;
    std::optional<int> polledPanel_;  // the polled panel's source.id, once the record has it
    std::optional<int> panel_;        // the one shown; all when not set
    bool panelChosen_ = false;        // by the operator, rather than the default
};

}  // namespace lumacor
