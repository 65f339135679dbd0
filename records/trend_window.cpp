/*
 * Lays out the trend window and decides which span of the record it shows. The span buttons, the
 * time fields, the chart's zooms and Home all end in ShowRange, which settles whole-second bounds
 * and whether the view is live. Requery then reads that range for the series chosen in the tree,
 * replaces shown_ and has DrawShown draw it. The exports and the live appending work from shown_
 * too, so the range has to be stored there before Requery runs. Two timers work beside this: one
 * reads again after a resize, the other moves a live range with the clock.
 */
#include "records/trend_window.h"

#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "history/event_query.h"
#include "platform/message_box.h"
#include "records/axis_range_dialog.h"
#include "records/panel_names.h"
#include "records/record_access.h"
#include "records/record_accessibility.h"
#include "records/record_texts.h"
#include "records/series_tree.h"
#include "records/setpoint_lines.h"
#include "records/window_keys.h"

namespace lumacor {

namespace {

using history::SeriesKey;

// A date-time field that is one stop of Tab: the arrows and the cursor move between its parts
// (year, month, … seconds), Tab on to the next control, as in every other field.
// Conditions begun or ended in the range (alarms, lost communication) at most this many: a
// chattering alarm should not cover the chart.
constexpr int kMarkLimit = 500;

// Alarms raised and cleared, communication lost and back, in the request's range and panel.
std::vector<ChartMark> ConditionMarks(const QSqlDatabase& db,
                                      const history::TrendRequest& request) {
    using history::EventKind;
    // The flag says whether the kind ends a condition; it goes into the mark with the text.
    constexpr std::array<std::pair<EventKind, bool>, 4> kMarked{{{EventKind::kAlarmRaised, false},
                                                                 {EventKind::kAlarmCleared, true},
                                                                 {EventKind::kCommLost, false},
                                                                 {EventKind::kCommRestored, true}}};
    std::vector<ChartMark> marks;
    // The log holds other kinds of entries too, so up to 2000 rows are read to fill at most 500
    // marks. A failed reading gives no marks and no message; the curves are still drawn.
    const std::optional<std::vector<history::LogEntry>> entries =
        history::QueryLog(db, {request.fromMs, request.toMs, 4 * kMarkLimit, request.source});
    if (!entries) {
        return marks;
    }
    for (const history::LogEntry& entry : *entries) {
        for (const auto& [kind, ends] : kMarked) {
            // A kind's number has a meaning only together with its origin, so both are compared.
            // The entries come newest first: at the limit it is the oldest marks that are left
            // out.
            if (entry.origin == history::LogEntry::Origin::kEvent &&
                entry.kind == static_cast<int>(kind) && marks.size() < kMarkLimit) {
                marks.push_back({entry.timeMs,
                                 history::LogKindText(entry.origin, entry.kind) + QLatin1Char(' ') +
                                     entry.detail,
                                 ends});
            }
        }
    }
    std::reverse(marks.begin(), marks.end());  // oldest first
    return marks;
}

class RangeTimeEdit : public QDateTimeEdit {
  public:
    using QDateTimeEdit::QDateTimeEdit;

  protected:
    // QDateTimeEdit's own version steps through its sections before it lets the focus go;
    // QWidget's leaves the field at once.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Kept in the order of kSpanSeconds, since BuildControls pairs the two by index: "8小时" at index 2
// labels 8 * 3600 seconds.
constexpr std::array<const char*, 7> kSpanTexts{"10分钟", "1小时", "8小时", "24小时",
                                                "7天",    "30天",  "1年"};

}  // namespace

TrendWindow::TrendWindow(std::shared_ptr<RecordAccess> record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(std::move(record)) {
    AnnounceAsWindow(this);
    setWindowTitle(QStringLiteral("历史曲线"));
    // Closing only hides the window, so its series, range and undo steps are still there when it
    // is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    chart_ = new TrendChart(this);
    chart_->setAccessibleName(QStringLiteral("历史曲线图"));
    chart_->SetAxisTitle(ChartAxis::kVolts, QStringLiteral("伏"));
    chart_->SetAxisTitle(ChartAxis::kAmperes, QStringLiteral("安"));
    chart_->SetAxisTitle(ChartAxis::kDegrees, QStringLiteral("度"));
    tree_ = new SeriesTree(this);
    tree_->setAccessibleName(QStringLiteral("显示的数值"));
    connect(tree_, &SeriesTree::chosenChanged, this, &TrendWindow::OnSeriesChanged);
    readOut_ = new QLabel(this);
    readOut_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long read-out (a dozen values) wraps rather than widening the window past the screen.
    readOut_->setWordWrap(true);
    readOut_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = new QLabel(this);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_);
    splitter->addWidget(chart_);
    // Extra width goes to the chart; the tree keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 800});

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildControls());
    layout->addWidget(splitter, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(readOut_, 1);
    bottom->addWidget(status_);
    layout->addLayout(bottom);
    // The window is still hidden, so Qt holds the resize event back until it is shown. resizeEvent
    // needs resizeRequery_, which is made only further down.
    resize(1100, 620);

    // What the chart asks for (wheel, drag, box, keys) can be undone, step by step.
    connect(chart_, &TrendChart::rangeRequested, this, [this](qint64 fromMs, qint64 toMs) {
        // The range is saved before ShowRange overwrites shown_. Only requests from the chart
        // become undo steps, not the span buttons or the time fields; past 50 steps the oldest is
        // dropped.
        undo_.push_back({shown_.fromMs, shown_.toMs});
        if (undo_.size() > kUndoSteps) {
            undo_.erase(undo_.begin());
        }
        ShowRange(fromMs, toMs);
    });
    connect(chart_, &TrendChart::undoRequested, this, [this] {
        // Going back takes the step off the list and saves nothing in its place, so an undo cannot
        // itself be undone.
        if (!undo_.empty()) {
            const auto [fromMs, toMs] = undo_.back();
            undo_.pop_back();
            ShowRange(fromMs, toMs);
        }
    });
    connect(chart_, &TrendChart::cursorMoved, this, &TrendWindow::OnCursor);
    chart_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chart_, &QWidget::customContextMenuRequested, this, &TrendWindow::ShowChartMenu);
    // homeSeconds_ changes only when a span button is clicked: after ShowCell has shown 24 hours,
    // Home still goes back to the span last clicked.
    connect(chart_, &TrendChart::homeRequested, this, [this] { ShowRecordEnd(homeSeconds_); });
    resizeRequery_ = new QTimer(this);
    // Each resize event starts the 200 ms anew, so a long drag of the window's edge costs one
    // reading at its end.
    resizeRequery_->setSingleShot(true);
    resizeRequery_->setInterval(200);
    connect(resizeRequery_, &QTimer::timeout, this, &TrendWindow::Requery);
    slide_ = new QTimer(this);
    slide_->setInterval(1000);
    connect(slide_, &QTimer::timeout, this, &TrendWindow::SlideToNow);

    // The series are chosen before there is a range, so that the first reading, made by ShowSpan,
    // already asks for them.
    ChooseSeries({SeriesKey::Measurement(7), SeriesKey::Measurement(6)});
    ShowSpan(kSpanSeconds[1]);
}

TrendWindow::~TrendWindow() = default;

// Has to run before the first ShowRange, which uses the button group and the two time fields made
// here.
QWidget* TrendWindow::BuildControls() {
    // Two rows, so that the window fits a 1280-pixel screen: the spans and what acts on the
    // shown range, then the range itself.
    auto* bar = new QWidget(this);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* range = new QHBoxLayout;
    rows->addLayout(row);
    rows->addLayout(range);
    spans_ = new QButtonGroup(bar);
    spans_->setExclusive(true);
    for (std::size_t i = 0; i < kSpanSeconds.size(); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(kSpanTexts[i]), bar);
        button->setCheckable(true);
        // The button's id is its index in kSpanSeconds; the click handler, ShowSpan, ShowRecordEnd
        // and ShowRange all rely on that.
        spans_->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    // idClicked answers clicks, not setChecked, so the ranges set in code can press a button
    // without coming back here.
    connect(spans_, &QButtonGroup::idClicked, this, [this](int id) {
        homeSeconds_ = kSpanSeconds[static_cast<std::size_t>(id)];
        ShowRecordEnd(homeSeconds_);
    });
    row->addStretch(1);
    auto* cells = new QPushButton(QStringLiteral("单体电压…"), bar);
    connect(cells, &QPushButton::clicked, this, &TrendWindow::cellChartRequested);
    row->addWidget(cells);
    auto* csv = new QPushButton(QStringLiteral("导出CSV…"), bar);
    auto* png = new QPushButton(QStringLiteral("导出图片…"), bar);
    connect(csv, &QPushButton::clicked, this, &TrendWindow::AskCsv);
    connect(png, &QPushButton::clicked, this, &TrendWindow::AskPng);
    row->addWidget(csv);
    row->addWidget(png);
    row->addWidget(BuildReportButton(bar));

    const QString format = RecordTimeFormat();
    fromEdit_ = new RangeTimeEdit(bar);
    toEdit_ = new RangeTimeEdit(bar);
    for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
        edit->setDisplayFormat(format);
        edit->setCalendarPopup(true);
    }
    auto* fromLabel = new QLabel(QStringLiteral("从"), bar);
    auto* toLabel = new QLabel(QStringLiteral("到"), bar);
    NameByLabel(fromLabel, fromEdit_);
    NameByLabel(toLabel, toEdit_);
    range->addWidget(fromLabel);
    range->addWidget(fromEdit_);
    range->addWidget(toLabel);
    range->addWidget(toEdit_);
    auto* show = new QPushButton(QStringLiteral("查看"), bar);
    connect(show, &QPushButton::clicked, this, [this] {
        ShowRange(fromEdit_->dateTime().toMSecsSinceEpoch(),
                  toEdit_->dateTime().toMSecsSinceEpoch());
    });
    range->addWidget(show);
    range->addStretch(1);
    return bar;
}

std::vector<SeriesKey> TrendWindow::ChosenSeries() const {
    return tree_->Chosen();
}

void TrendWindow::ChooseSeries(const std::vector<SeriesKey>& keys) {
    tree_->Choose(keys);
}

void TrendWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wider plot has more columns worth reading; wait until the resizing rests.
    resizeRequery_->start();
}

void TrendWindow::SetAxisRange(ChartAxis axis, std::optional<std::pair<double, double>> range) {
    chart_->SetValueRange(axis, range);
}

void TrendWindow::ShowChartMenu(const QPoint& pos) {
    struct AxisEntry {
        ChartAxis axis;
        const char* text;
    };
    constexpr std::array<AxisEntry, 3> kAxes{{{ChartAxis::kVolts, "伏轴范围"},
                                              {ChartAxis::kAmperes, "安轴范围"},
                                              {ChartAxis::kDegrees, "度轴范围"}}};
    QMenu menu(this);
    for (const AxisEntry& entry : kAxes) {
        // An axis without a curve is still offered while its range is fixed, or there would be no
        // way here to set it back to automatic.
        if (!chart_->AxisShown(entry.axis) && !chart_->FixedValueRange(entry.axis)) {
            continue;
        }
        const QString title = QString::fromUtf8(entry.text);
        const QString state = chart_->FixedValueRange(entry.axis) ? QStringLiteral("（固定）")
                                                                  : QStringLiteral("（自动）");
        menu.addAction(title + state + QStringLiteral("…"), this, [this, entry, title] {
            AxisRangeDialog dialog(title, chart_->ValueRange(entry.axis),
                                   chart_->FixedValueRange(entry.axis), this);
            if (dialog.exec() == QDialog::Accepted) {
                SetAxisRange(entry.axis, dialog.Range());
            }
        });
    }
    // Sends the chart's own signal, so the menu and the chart's undo run through the one handler
    // in the constructor.
    menu.addAction(QStringLiteral("撤销缩放"), this, [this] { emit chart_->undoRequested(); })
        ->setEnabled(!undo_.empty());
    menu.exec(chart_->mapToGlobal(pos));
}

void TrendWindow::keyPressEvent(QKeyEvent* event) {
    if (IsCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The choice comes first because ShowSpan reads at once, for whatever the tree holds at that
// moment.
void TrendWindow::ShowCell(int group, int cell) {
    ChooseSeries({SeriesKey::Cell(group, cell)});
    ShowSpan(kSpanSeconds[3]);
}

void TrendWindow::OnSeriesChanged() {
    // Without a range there is nothing to read; the ShowRange that sets one will read the new
    // choice.
    if (shown_.toMs > shown_.fromMs) {
        Requery();
    }
}

void TrendWindow::ShowSpan(qint64 seconds) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto index = std::find(kSpanSeconds.begin(), kSpanSeconds.end(), seconds);
    // A span that has no button presses none; ShowRange then releases a button left pressed from
    // another span.
    if (index != kSpanSeconds.end()) {
        spans_->button(static_cast<int>(index - kSpanSeconds.begin()))->setChecked(true);
    }
    ShowRange(now - seconds * 1000, now);
}

void TrendWindow::ShowRecordEnd(qint64 seconds) {
    QString error;
    std::optional<qint64> newest;
    // If the record cannot be opened, newest stays empty and ShowSpan is taken, whose own reading
    // reports the failure.
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        newest = history::NewestMeasurementMs(*db);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!newest || *newest >= now - kLiveSlackMs) {
        ShowSpan(seconds);
        return;
    }
    const auto index = std::find(kSpanSeconds.begin(), kSpanSeconds.end(), seconds);
    if (index != kSpanSeconds.end()) {
        spans_->button(static_cast<int>(index - kSpanSeconds.begin()))->setChecked(true);
    }
    // Up to the second after the last reply, and not past it.
    const qint64 end = (*newest + 1 + 999) / 1000 * 1000;
    // The end of a range is exclusive, hence the extra millisecond in the rounding: a last reply
    // at 12000 ms gives an end of 13000, not 12000, and so still lies inside.
    ShowRange(end - seconds * 1000, end);
}

void TrendWindow::ShowRange(qint64 fromMs, qint64 toMs) {
    // An empty or reversed range leaves everything shown as it was.
    if (toMs <= fromMs) {
        ShowError(QStringLiteral("起始时间须早于结束时间。"));
        return;
    }
    // Whole seconds, as the 从/到 fields show them, so that they show exactly what is drawn
    // and exported: a span of whole seconds (a zoom, a drag, a preset) is kept as it is, any
    // other range widened to the seconds it touches.
    const qint64 start = fromMs - ((fromMs % 1000) + 1000) % 1000;
    // From 1234 to 2234 is a whole second long and becomes 1000 to 2000; from 1234 to 2500 is not,
    // and widens to 1000 to 3000. The double remainder above rounds down before 1970 as well: -1
    // gives -1000. fromMs is replaced only afterwards, as its old value is needed here.
    toMs = (toMs - fromMs) % 1000 == 0 ? start + (toMs - fromMs) : (toMs + 999) / 1000 * 1000;
    fromMs = start;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    live_ = toMs >= now - kLiveSlackMs;
    // FollowTo keeps this length while it moves a live range along.
    spanMs_ = toMs - fromMs;
    // A span button stays pressed only while its span is what is shown.
    if (QAbstractButton* checked = spans_->checkedButton()) {
        const qint64 spanSeconds = kSpanSeconds[static_cast<std::size_t>(spans_->id(checked))];
        if (spanSeconds * 1000 != spanMs_) {
            // An exclusive group refuses to release its pressed button, so exclusivity is lifted
            // for that one step.
            spans_->setExclusive(false);
            checked->setChecked(false);
            spans_->setExclusive(true);
        }
    }
    // Requery and ShowRangeFields take the range from shown_, so it is stored before either is
    // called.
    shown_.fromMs = fromMs;
    shown_.toMs = toMs;
    ShowRangeFields();
    Requery();
    // Only a live range follows the clock; a range in the past stays where it was put.
    live_ ? slide_->start() : slide_->stop();
}

void TrendWindow::ShowRangeFields() {
    fromEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(shown_.fromMs));
    toEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(shown_.toMs));
}

void TrendWindow::Requery() {
    history::TrendRequest request;
    request.fromMs = shown_.fromMs;
    request.toMs = shown_.toMs;
    // One column for each pixel of the plot's width, which is why a resize calls for a new
    // reading.
    request.columns = chart_->PlotWidth();
    if (!reduce_) {
        // One column a millisecond, held to what an int can take: an hour asks for 3600000
        // columns, while 30 days would be 2592000000 and is cut to 2147483647.
        request.columns = static_cast<int>(
            std::min<qint64>(std::numeric_limits<int>::max(), request.toMs - request.fromMs));
    }
    request.series = ChosenSeries();
    QString error;
    std::optional<history::TrendResult> result;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        request.source = history::NewestSource(*db);
        // Kept for ExportCsv, so that the file holds the panel that was drawn even if another has
        // become the newest since.
        shownSource_ = request.source;
        result = history::QueryTrend(*db, request, &error);
        if (const auto sources = history::QuerySources(*db); sources && request.source) {
            panelName_ = PanelNames(*sources).value(*request.source);
        }
        chart_->SetMarks(ConditionMarks(*db, request));
        chart_->SetReferences(SetpointReferences(*db, request.toMs, request.source));
    }
    if (!result) {
        record_->Drop();
        ShowError(QStringLiteral("读不出历史记录：%1").arg(error));
        // An empty result still carries the range and one entry for each chosen series, so the
        // title, the time axis and the live appending, which goes through shown_.series, keep
        // working without any values.
        result = history::TrendResult{};
        result->fromMs = request.fromMs;
        result->toMs = request.toMs;
        for (const SeriesKey& key : request.series) {
            result->series.push_back({key, {}});
        }
    } else {
        // Tells the latch that a reading worked; ShowError asks the same latch whether to show a
        // box.
        errorShown_.Pass();
    }
    // Replaces the points appended live as well; what was recorded meanwhile comes back from the
    // record.
    shown_ = std::move(*result);
    DrawShown();
}

void TrendWindow::ShowError(const QString& text) {
    // One box a fault: a store that stays unreadable does not box every query.
    if (errorShown_.Report()) {
        platform::ShowExclamation(this, text);
    }
}

}  // namespace lumacor
