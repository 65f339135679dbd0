/*
 * Shows the recorded events and operations in a filtered table, with the conditions still active
 * in a second table below. Reload reads both from the database and replaces them together, while
 * newly recorded entries pass through Add, which updates the same model and active set without
 * another query. The main table looks at the filter, not at the model, so the kind box and search
 * field change what is seen and exported but not what is loaded. Whatever changes the model or the
 * filter has to call ShowCounts afterwards, as the count line does not update itself.
 */
#include "windows/event_log_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

#include "platform/message_box.h"
#include "windows/event_log_model.h"
#include "windows/record_access.h"
#include "windows/record_export.h"
#include "windows/record_texts.h"

namespace lumacor {

namespace {

using Origin = history::LogEntry::Origin;

// Kind numbers are small; past this none is defined.
constexpr int kLastKindTried = 64;

// Origin and number are stored together because events and commands are numbered separately: event
// 3 and command 3 may both exist and mean different things.
QVariant KindData(Origin origin, int kind) {
    return QVariantList{static_cast<int>(origin), kind};
}

}  // namespace

CEventLogDlg::CEventLogDlg(std::shared_ptr<RecordAccess> record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(std::move(record)) {
    setWindowTitle(QStringLiteral("事件记录"));
    model_ = new EventLogModel(this);
    filter_ = new EventLogFilter(this);
    filter_->setSourceModel(model_);

    table_ = new QTableView(this);
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(EventLogModel::kTime, 170);
    table_->setColumnWidth(EventLogModel::kKind, 90);

    activeTable_ = new QTableWidget(0, 3, this);
    activeTable_->setHorizontalHeaderLabels(
        {QStringLiteral("开始时间"), QStringLiteral("类别"), QStringLiteral("内容")});
    activeTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    activeTable_->verticalHeader()->hide();
    activeTable_->horizontalHeader()->setStretchLastSection(true);
    activeTable_->setColumnWidth(0, 170);
    activeTable_->setColumnWidth(1, 90);

    auto* activeBox = new QWidget(this);
    auto* activeLayout = new QVBoxLayout(activeBox);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    activeLayout->addWidget(new QLabel(QStringLiteral("现在仍在的告警和中断"), activeBox));
    activeLayout->addWidget(activeTable_);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_);
    splitter->addWidget(activeBox);
    // Extra height is shared 3 to 1, so of 400 added pixels the log gets about 300 and the active
    // conditions about 100.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    counts_ = new QLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildControls());
    layout->addWidget(splitter, 1);
    layout->addWidget(counts_);
    resize(900, 600);
    // Has to come last: it fills the model, the active table and the count label, and may show a
    // message box over this window if reading fails.
    Reload();
}

CEventLogDlg::~CEventLogDlg() = default;

QWidget* CEventLogDlg::BuildControls() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    kinds_ = new QComboBox(bar);
    kinds_->addItem(QStringLiteral("全部"));
    for (Origin origin : {Origin::kEvent, Origin::kCommand}) {
        // Numbers are probed from 1 to 64 and those without a text are skipped, so gaps do no
        // harm. A kind numbered above the limit would get no entry in the box.
        for (int kind = 1; kind <= kLastKindTried; ++kind) {
            const bool known = origin == Origin::kEvent ? !history::EventKindText(kind).empty()
                                                        : !history::CommandKindText(kind).empty();
            if (known) {
                kinds_->addItem(history::LogKindText(origin, kind), KindData(origin, kind));
            }
        }
    }
    // Connected after the box is filled, because adding the first item moves the current index
    // from -1 to 0 and would already run this handler.
    connect(kinds_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariantList data = kinds_->currentData().toList();
        // The entry "全部" was added without data, so its list is empty and the kind filter is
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
    search_->setClearButtonEnabled(true);
    // textChanged also fires for setText(), so SetSearchText filters by the same path as typing.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->SetText(text);
        ShowCounts();
    });
    auto* reload = new QPushButton(QStringLiteral("刷新"), bar);
    connect(reload, &QPushButton::clicked, this, &CEventLogDlg::Reload);
    auto* csv = new QPushButton(QStringLiteral("导出CSV…"), bar);
    connect(csv, &QPushButton::clicked, this, &CEventLogDlg::AskCsv);
    row->addWidget(new QLabel(QStringLiteral("类别"), bar));
    row->addWidget(kinds_);
    row->addWidget(search_, 1);
    row->addWidget(reload);
    row->addWidget(csv);
    return bar;
}

// The text must match an entry exactly, including case; if two read alike, the first is taken, and
// events come before commands. Changing the index runs the handler connected in BuildControls,
// which sets the filter and the counts.
bool CEventLogDlg::ChooseKind(const QString& text) {
    const int index = kinds_->findText(text);
    if (index < 0) {
        return false;
    }
    kinds_->setCurrentIndex(index);
    return true;
}

void CEventLogDlg::SetSearchText(const QString& text) {
    search_->setText(text);
}

// Both results are collected in locals and shown only when both were read. A failure leaves the
// tables as they were, so old and new data never mix.
void CEventLogDlg::Reload() {
    QString error;
    std::optional<std::vector<history::LogEntry>> entries;
    std::optional<history::ActiveConditions> active;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        history::LogRequest request;
        // The largest possible time leaves the request without an upper bound, so the newest
        // entries are included.
        request.toMs = std::numeric_limits<qint64>::max();
        request.limit = kEntryLimit;
        entries = history::QueryLog(*db, request, &error);
        if (entries) {
            // Queried separately from the log, since the entries above stop at kEntryLimit and a
            // condition may have begun before the oldest of them.
            active = history::QueryActiveConditions(*db, &error);
        }
    }
    // Covers a database that could not be had as well: then neither query ran and both results are
    // empty.
    if (!entries || !active) {
        record_->Drop();
        platform::ShowExclamation(this, QStringLiteral("读不出历史记录：%1").arg(error));
        return;
    }
    model_->SetEntries(std::move(*entries));
    active_ = std::move(*active);
    ShowActive();
    ShowCounts();
}

void CEventLogDlg::OnEventRecorded(const history::EventRecord& record) {
    Add(history::EntryOf(record));
}

void CEventLogDlg::OnOperationRecorded(const history::OperationRecord& record) {
    Add(history::EntryOf(record));
}

// The entry goes to the top without sorting, which relies on entries arriving in the order they
// are recorded. The active set sees it too, so a condition can appear or disappear below without a
// reload.
void CEventLogDlg::Add(const history::LogEntry& entry) {
    model_->Prepend(entry);
    active_.Apply(entry);
    ShowActive();
    ShowCounts();
}

void CEventLogDlg::ShowActive() {
    const std::vector<history::ActiveCondition> now = active_.Now();
    // Cuts surplus rows and adds lacking ones: going from three conditions to one removes two
    // rows, and the loop overwrites the one that stays. setItem takes ownership and deletes the
    // item it replaces.
    activeTable_->setRowCount(static_cast<int>(now.size()));
    for (int row = 0; row < static_cast<int>(now.size()); ++row) {
        const history::ActiveCondition& condition = now[static_cast<std::size_t>(row)];
        const QStringList cells{
            FormatRecordTime(condition.sinceMs),
            history::LogKindText(Origin::kEvent, static_cast<int>(condition.kind)),
            condition.detail};
        for (int column = 0; column < cells.size(); ++column) {
            activeTable_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
}

void CEventLogDlg::ShowCounts() {
    counts_->setText(
        QStringLiteral("显示 %1 条，共 %2 条")
            .arg(QLocale().toString(filter_->rowCount()), QLocale().toString(model_->rowCount())));
}

bool CEventLogDlg::ExportCsv(const QString& path) {
    QString error;
    if (!WriteLogCsv(filter_->ShownEntries(), path, &error)) {
        // Both values go into one arg() call, so a "%2" inside the path is not mistaken for the
        // place of the error text.
        platform::ShowExclamation(this, QStringLiteral("导出到 %1 没有成功：%2").arg(path, error));
        return false;
    }
    return true;
}

void CEventLogDlg::AskCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
                                                      QStringLiteral("lumacor-events.csv"),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the operator cancelled. The result of ExportCsv can be ignored here
    // because it has already shown its own box on failure.
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}

}  // namespace lumacor
