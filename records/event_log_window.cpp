/*
 * Shows recorded events and operations in one table and the conditions still active in another,
 * with controls to narrow and export the list. Data arrives in two ways: Reload queries the
 * sources, entries and active conditions and replaces what is shown, while Add puts one live entry
 * on top without a query. The panel choice is part of the query and so needs a Reload, whereas
 * kind and text act through the filter between model and table. Live entries depend on an earlier
 * Reload for their panel, since only there does the polled key become a source id.
 */
#include "records/event_log_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

#include "history/trend_query.h"
#include "platform/message_box.h"
#include "records/event_log_model.h"
#include "records/panel_names.h"
#include "records/record_access.h"
#include "records/record_accessibility.h"
#include "records/record_export.h"
#include "records/record_texts.h"
#include "records/window_keys.h"

namespace lumacor {

namespace {

using Origin = history::LogEntry::Origin;

// Kind numbers are small; past this none is defined.
constexpr int kLastKindTried = 64;

// Both numbers go into the item, since events and commands are numbered separately and can share a
// kind number. An origin of value 1 with kind 5 gives the list [1, 5].
QVariant KindData(Origin origin, int kind) {
    return QVariantList{static_cast<int>(origin), kind};
}

}  // namespace

// Builds the tables first, then the controls whose handlers act on them, and reads the record
// last. If the record cannot be read, the window stays empty after the message box, and a later
// Reload can still fill it.
EventLogWindow::EventLogWindow(std::shared_ptr<RecordAccess> record, QWidget* parent,
                               std::optional<history::SourceKey> polled)
    : QWidget(parent, Qt::Window), record_(std::move(record)), polled_(std::move(polled)) {
    AnnounceAsWindow(this);
    setWindowTitle(QStringLiteral("事件记录"));
    model_ = new EventLogModel(this);
    filter_ = new EventLogFilter(this);
    filter_->setSourceModel(model_);

    table_ = new QTableView(this);
    table_->setAccessibleName(QStringLiteral("事件列表"));
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(EventLogModel::kTime, 170);
    table_->setColumnWidth(EventLogModel::kPanel, 150);
    table_->setColumnWidth(EventLogModel::kKind, 90);
    // Each table is one stop of Tab: the arrows move within it, Tab on to the next control.
    table_->setTabKeyNavigation(false);

    // The same columns as the log's: time, panel (with several), kind, detail.
    activeTable_ = new QTableWidget(0, 4, this);
    activeTable_->setHorizontalHeaderLabels({QStringLiteral("开始时间"), QStringLiteral("面板"),
                                             QStringLiteral("类别"), QStringLiteral("内容")});
    activeTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    activeTable_->verticalHeader()->hide();
    activeTable_->horizontalHeader()->setStretchLastSection(true);
    activeTable_->setColumnWidth(0, 170);
    activeTable_->setColumnWidth(1, 150);
    activeTable_->setColumnWidth(2, 90);
    // The panel column stays hidden until ShowPanels finds more than one source.
    activeTable_->setColumnHidden(1, true);
    activeTable_->setTabKeyNavigation(false);

    auto* activeBox = new QWidget(this);
    auto* activeLayout = new QVBoxLayout(activeBox);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    auto* activeLabel = new QLabel(QStringLiteral("现在仍在的告警和中断"), activeBox);
    NameByLabel(activeLabel, activeTable_);
    activeLayout->addWidget(activeLabel);
    activeLayout->addWidget(activeTable_);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_);
    splitter->addWidget(activeBox);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    counts_ = new QLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildControls());
    layout->addWidget(splitter, 1);
    layout->addWidget(counts_);
    resize(900, 600);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    // Has to follow everything above: Reload fills both tables, the panel box and the count label,
    // which are null pointers until made.
    Reload();
}

// Closing only hides the window, as Qt::WA_DeleteOnClose is not set here, so its rows and filters
// are still there when it is shown again.
void EventLogWindow::keyPressEvent(QKeyEvent* event) {
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

EventLogWindow::~EventLogWindow() = default;

QWidget* EventLogWindow::BuildControls() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    kinds_ = new QComboBox(bar);
    kinds_->addItem(QStringLiteral("全部"));
    for (Origin origin : {Origin::kEvent, Origin::kCommand}) {
        // Defined kinds are found by asking for their text; an empty one means the number is not
        // in use. Gaps do no harm: with texts for 1, 2 and 5 only, three items are added.
        for (int kind = 1; kind <= kLastKindTried; ++kind) {
            const bool known = origin == Origin::kEvent ? !history::EventKindText(kind).empty()
                                                        : !history::CommandKindText(kind).empty();
            if (known) {
                kinds_->addItem(history::LogKindText(origin, kind), KindData(origin, kind));
            }
        }
    }
    // Connected after the items are in, because the first addItem moves the current index from -1
    // to 0 and would already call the handler.
    connect(kinds_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariantList data = kinds_->currentData().toList();
        // The item for all kinds carries no data, so its list is empty and the kind filter is
        // lifted.
        if (data.size() != 2) {
            filter_->SetKind(std::nullopt);
        } else {
            filter_->SetKind(
                EventLogFilter::Kind{static_cast<Origin>(data[0].toInt()), data[1].toInt()});
        }
        ShowCounts();
    });
    search_ = new QLineEdit(bar);
    search_->setPlaceholderText(QStringLiteral("查找内容"));
    search_->setAccessibleName(QStringLiteral("查找内容"));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->SetText(text);
        ShowCounts();
    });
    auto* reload = new QPushButton(QStringLiteral("刷新"), bar);
    connect(reload, &QPushButton::clicked, this, &EventLogWindow::Reload);
    auto* csv = new QPushButton(QStringLiteral("导出CSV…"), bar);
    connect(csv, &QPushButton::clicked, this, &EventLogWindow::AskCsv);
    panels_ = new QComboBox(bar);
    // activated comes from the operator's choice only, not from changes made in code. With
    // currentIndexChanged, ShowPanels refilling the box would start another Reload from within
    // Reload.
    connect(panels_, &QComboBox::activated, this, [this] {
        // From now on Reload keeps panel_ as chosen instead of working out the default again.
        panelChosen_ = true;
        const QVariant id = panels_->currentData();
        panel_ = id.isValid() ? std::optional<int>(id.toInt()) : std::nullopt;
        Reload();
    });
    panelsLabel_ = new QLabel(QStringLiteral("面板"), bar);
    NameByLabel(panelsLabel_, panels_);
    auto* kindsLabel = new QLabel(QStringLiteral("类别"), bar);
    NameByLabel(kindsLabel, kinds_);
    row->addWidget(panelsLabel_);
    row->addWidget(panels_);
    row->addWidget(kindsLabel);
    row->addWidget(kinds_);
    row->addWidget(search_, 1);
    row->addWidget(reload);
    row->addWidget(csv);
    return bar;
}

// Goes through the combo box, so the filter and counts follow from its currentIndexChanged
// handler. Choosing the kind already current sends no signal and changes nothing.
bool EventLogWindow::ChooseKind(const QString& text) {
    const int index = kinds_->findText(text);
    if (index < 0) {
        return false;
    }
    kinds_->setCurrentIndex(index);
    return true;
}

void EventLogWindow::SetSearchText(const QString& text) {
    search_->setText(text);
}

// The text must match the whole item, including the suffix ShowPanels gives the polled panel;
// PanelChoices returns the texts in that form. isHidden rather than isVisible is tested, so this
// also works before the window itself is shown.
bool EventLogWindow::ChoosePanel(const QString& text) {
    const int index = panels_->findText(text);
    if (index < 0 || panels_->isHidden()) {
        return false;
    }
    panels_->setCurrentIndex(index);
    // setCurrentIndex does not send activated, so it is sent by hand to store the choice and
    // reload.
    emit panels_->activated(index);
    return true;
}

// With a single source this is unset even though panel_ may hold its id, so neither the queries
// nor Add then filter by panel.
std::optional<int> EventLogWindow::ShownPanel() const {
    return sources_.size() > 1 ? panel_ : std::nullopt;
}

QStringList EventLogWindow::PanelChoices() const {
    QStringList texts;
    // The box holds items for a single source too, hence the test on sources_ rather than on the
    // box.
    for (int i = 0; sources_.size() > 1 && i < panels_->count(); ++i) {
        texts << panels_->itemText(i);
    }
    return texts;
}

// Cheap to call before each live entry: an unchanged key leaves polledPanel_ as it is. The first
// key given to a window made without one counts as a change.
void EventLogWindow::SetPolledSource(const history::SourceKey& polled) {
    if (polled_ != polled) {
        polled_ = polled;
        // Its source.id is read with the record next time; till then live entries are
        // shown with all panels only.
        polledPanel_.reset();
    }
}

// Reads everything into locals and touches the tables only when both queries succeeded, so after a
// failure they keep their former rows. The sources come first, because the default panel and both
// queries depend on them.
void EventLogWindow::Reload() {
    QString error;
    std::optional<std::vector<history::LogEntry>> entries;
    std::optional<history::ActiveConditions> active;
    std::optional<std::vector<history::PanelSource>> sources;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        sources = history::QuerySources(*db, &error);
        if (sources) {
            // Stored before the requests are made, because ShownPanel counts sources_ and would
            // otherwise go by the previous read.
            sources_ = std::move(*sources);
            polledPanel_ = polled_ ? PanelOf(sources_, *polled_) : std::nullopt;
            if (!panelChosen_) {
                // Until the operator picks a panel, each reload decides anew, so the view moves to
                // the polled panel once the record holds it.
                panel_ = polledPanel_ ? polledPanel_ : history::NewestSource(*db);
            }
            history::LogRequest request;
            // No upper bound in time, so entries stamped ahead of this computer's clock are read
            // as well.
            request.toMs = std::numeric_limits<qint64>::max();
            request.limit = kEntryLimit;
            request.source = ShownPanel();
            entries = history::QueryLog(*db, request, &error);
            if (entries) {
                // Takes the same panel as the entries, so that both tables speak of the same
                // source.
                active = history::QueryActiveConditions(*db, &error, ShownPanel());
            }
        }
    }
    if (!entries || !active) {
        // Dropping the connection makes the next read open a new one, so pressing the reload
        // button is a real second try.
        record_->Drop();
        platform::ShowExclamation(this, QStringLiteral("读不出历史记录：%1").arg(error));
        return;
    }
    ShowPanels();
    model_->SetEntries(std::move(*entries));
    active_ = std::move(*active);
    ShowActive();
    ShowCounts();
}

void EventLogWindow::ShowPanels() {
    // One panel: nothing to tell apart or choose.
    const bool several = sources_.size() > 1;
    table_->setColumnHidden(EventLogModel::kPanel, !several);
    activeTable_->setColumnHidden(1, !several);
    panelsLabel_->setVisible(several);
    panels_->setVisible(several);
    const QHash<int, QString> names = PanelNames(sources_);
    model_->SetPanelNames(names);
    panels_->clear();
    panels_->addItem(QStringLiteral("全部面板"));
    for (const history::PanelSource& source : sources_) {
        const bool polled = polledPanel_ == source.id;
        panels_->addItem(polled ? QStringLiteral("%1（本机巡检）").arg(names.value(source.id))
                                : names.value(source.id),
                         source.id);
        // When panel_ is unset no id equals it, and the first item, all panels, stays current.
        if (panel_ == source.id) {
            panels_->setCurrentIndex(panels_->count() - 1);
        }
    }
}

void EventLogWindow::OnEventRecorded(const history::EventRecord& record) {
    Add(history::EntryOf(record));
}

void EventLogWindow::OnOperationRecorded(const history::OperationRecord& record) {
    Add(history::EntryOf(record));
}

void EventLogWindow::Add(history::LogEntry entry) {
    // What the recorder hands over live is the polled panel's.
    entry.source = polledPanel_;
    const std::optional<int> shown = ShownPanel();
    // While one panel is shown, an entry of another is left out of the table and the active
    // conditions alike. An entry whose panel is not known yet is left out too: with 3 shown, an
    // unset source does not equal 3.
    if (shown && entry.source != shown) {
        return;
    }
    model_->Prepend(entry);
    // The active conditions are kept up entry by entry, so no query is needed for a live entry.
    active_.Apply(entry);
    ShowActive();
    ShowCounts();
}

void EventLogWindow::ShowActive() {
    const std::vector<history::ActiveCondition> now = active_.Now();
    const QHash<int, QString> names = PanelNames(sources_);
    // Sized before the cells are set, because QTableWidget has no place for an item outside its
    // rows. Shrinking also removes the rows of conditions that have ended.
    activeTable_->setRowCount(static_cast<int>(now.size()));
    for (int row = 0; row < static_cast<int>(now.size()); ++row) {
        const history::ActiveCondition& condition = now[static_cast<std::size_t>(row)];
        // The order of the cells is the order of the columns. The panel cell is filled even when
        // its column is hidden, so the indexes stay the same for one source or several.
        const QStringList cells{
            FormatRecordTime(condition.sinceMs),
            condition.source ? names.value(*condition.source) : QString(),
            history::LogKindText(Origin::kEvent, static_cast<int>(condition.kind)),
            condition.detail};
        for (int column = 0; column < cells.size(); ++column) {
            activeTable_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
}

// To be called after each change to the model or the filter. With 300 entries read and 20 passing
// the filter, it says 20 shown of 300.
void EventLogWindow::ShowCounts() {
    counts_->setText(
        QStringLiteral("显示 %1 条，共 %2 条")
            .arg(QLocale().toString(filter_->rowCount()), QLocale().toString(model_->rowCount())));
}

// Exports what passes the filter at this moment, so the panel, kind and text chosen all limit the
// file.
bool EventLogWindow::ExportCsv(const QString& path) {
    QString error;
    // A record of several panels says each entry's, as the table does.
    const QHash<int, QString> panels = PanelNames(sources_);
    if (!WriteLogCsv(filter_->ShownEntries(), path, &error,
                     sources_.size() > 1 ? &panels : nullptr)) {
        platform::ShowExclamation(this, QStringLiteral("导出到 %1 没有成功：%2").arg(path, error));
        return false;
    }
    return true;
}

void EventLogWindow::AskCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
                                                      QStringLiteral("lumacor-events.csv"),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled. The result of ExportCsv can be ignored, since
    // it has already told the operator of a failure.
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}

}  // namespace lumacor
