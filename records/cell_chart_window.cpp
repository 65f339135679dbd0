/*
 * Shows one battery group's cell voltages as bars with a summary in words, and passes on a chosen
 * cell together with its group. Data arrives in two ways: ShowGroup() queries the last recorded
 * reply, and OnCellsRecorded() summarises one handed to it. Both end in ShowSummary(), which
 * updates the bars, the label and the screen reader's description together. The window keeps no
 * summary of its own; SummaryText() reads the one held by the bars.
 */
#include "records/cell_chart_window.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "records/cell_bars.h"
#include "records/record_access.h"
#include "records/record_accessibility.h"
#include "records/record_texts.h"
#include "records/window_keys.h"

namespace lumacor {

CellChartWindow::CellChartWindow(std::shared_ptr<RecordAccess> record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(std::move(record)) {
    AnnounceAsWindow(this);
    setWindowTitle(QStringLiteral("单体电压"));
    bars_ = new CellBars(this);
    bars_->setAccessibleName(QStringLiteral("单体电压柱状图"));
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Many cells at an extreme make a long summary: it wraps rather than widening the window.
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    groups_ = new QButtonGroup(this);
    auto* row = new QHBoxLayout;
    for (int group : {1, 2}) {
        auto* button = new QPushButton(
            group == 1 ? QStringLiteral("第一组电池") : QStringLiteral("第二组电池"), this);
        button->setCheckable(true);
        // The group number is the button's id, so idClicked can feed ShowGroup() directly.
        groups_->addButton(button, group);
        row->addWidget(button);
    }
    row->addStretch(1);
    connect(groups_, &QButtonGroup::idClicked, this, &CellChartWindow::ShowGroup);
    connect(bars_, &CellBars::cellClicked, this,
            [this](int cell) { emit cellTrendRequested(group_, cell); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(bars_, 1);
    layout->addWidget(summaryLabel_);
    resize(820, 440);
    bars_->setFocus();
    // Last, because it uses the buttons, bars and label made above.
    ShowGroup(1);
}

void CellChartWindow::ShowGroup(int group) {
    group_ = group;
    // Needed for calls that do not come from a click. It cannot loop back here, as idClicked is
    // not emitted for a programmatic change.
    groups_->button(group)->setChecked(true);
    QString error;
    // The outer optional is empty when the read failed, the inner one when the group has no
    // recorded reply.
    std::optional<std::optional<history::CellSummary>> last;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        last = history::QueryLastCells(*db, group, &error);
    }
    if (!last) {
        record_->Drop();
        platform::ShowExclamation(this, QStringLiteral("读不出历史记录：%1").arg(error));
        // Turns the failure into an empty summary, so the previous group's bars do not stay under
        // the newly chosen button.
        last.emplace();
    }
    ShowSummary(*last);
}

void CellChartWindow::keyPressEvent(QKeyEvent* event) {
    // Keys that the bars do not use come up to this window, so closing by key works while they
    // have the focus.
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CellChartWindow::OnCellsRecorded(const history::CellsRecord& record) {
    // A reply of the other group is not kept here; ShowGroup() queries the record when that group
    // is chosen.
    if (record.group == group_) {
        ShowSummary(history::SummariseCells(record));
    }
}

void CellChartWindow::ShowSummary(std::optional<history::CellSummary> summary) {
    // Must come first: SummaryText() below reads the summary back from the bars.
    bars_->SetSummary(std::move(summary));
    summaryLabel_->setText(SummaryText());
    // What the bars show, for a screen reader: the same summary.
    bars_->setAccessibleDescription(SummaryText());
}

QString CellChartWindow::SummaryText() const {
    const std::optional<history::CellSummary>& summary = bars_->Summary();
    if (!summary) {
        return QStringLiteral("这一组还没有记下单体电压：打开它的电池窗口读一次即可。");
    }
    const double high = summary->volts[summary->highest];
    const double low = summary->volts[summary->lowest];
    const QString head = QStringLiteral("%1 记录，%2 节，平均 %3 伏；")
                             .arg(FormatRecordTime(summary->timeMs))
                             .arg(summary->volts.size())
                             .arg(FormatRecordNumber(summary->mean, 2));
    if (high == low) {
        return head + QStringLiteral("各节均为 %1 伏").arg(FormatRecordNumber(high, 1));
    }
    // Every cell at the extreme, not only the first of them.
    const auto cells = [&](double volts) {
        QStringList names;
        for (std::size_t i = 0; i < summary->volts.size(); ++i) {
            if (summary->volts[i] == volts) {
                // Numbers are padded to two digits: with 12.5, 12.7 and 12.7 V, the highest are
                // listed as 02节、03节.
                names << QStringLiteral("%1节").arg(i + 1, 2, 10, QLatin1Char('0'));
            }
        }
        return QStringLiteral("%1 %2 伏")
            .arg(names.join(QStringLiteral("、")), FormatRecordNumber(volts, 1));
    };
    return head + QStringLiteral("最高 %1，最低 %2，相差 %3 伏")
                      .arg(cells(high), cells(low), FormatRecordNumber(high - low, 1));
}

}  // namespace lumacor
