/*
 * Shows recorded series over a time range and keeps the chart moving while that range reaches the
 * present. Span buttons, date fields and chart requests meet in ShowRange, which settles the range
 * and the live state; Requery then reads buckets into shown_ and DrawShown turns them into chart
 * lines. While live_ is set, new records go through AppendLive, which changes shown_ and the chart
 * in step, so a series and its chart line must keep the same index. The read-out works from
 * shown_, while the CSV export reads the record again for the shown range.
 */
#include "windows/trend_window.h"

#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "platform/message_box.h"
#include "windows/record_access.h"
#include "windows/record_export.h"
#include "windows/record_texts.h"
#include "windows/series_tree.h"

namespace lumacor {

namespace {

using history::SeriesKey;
using history::TrendBucket;

// Entry i labels kSpanSeconds[i]: BuildControls walks that array and indexes this one, so both
// must keep the same order and length.
constexpr std::array<const char*, 7> kSpanTexts{"10分钟", "1小时", "8小时", "24小时",
                                                "7天",    "30天",  "1年"};
// Handed out by position among the shown series, not by key: a ninth line gets the first colour
// again, and dropping a series recolours those after it.
constexpr std::array<QRgb, 8> kLineColours{0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e,
                                           0x9467bd, 0x8c564b, 0xe377c2, 0x17becf};
// A range whose end lies this close to the present counts as reaching it.
constexpr qint64 kLiveSlackMs = 5'000;
// While live the axis leads the present by this part of the span.
constexpr qint64 kLeadParts = 20;

ChartAxis AxisOf(history::SeriesUnit unit) {
    switch (unit) {
        case history::SeriesUnit::kVolts:
            return ChartAxis::kVolts;
        case history::SeriesUnit::kAmperes:
            return ChartAxis::kAmperes;
        case history::SeriesUnit::kDegrees:
            return ChartAxis::kDegrees;
    }
    // Reached only by a value that is none of the units named above.
    return ChartAxis::kVolts;
}

// A lone sample keeps its own time, as firstMs equals lastMs; samples from 1000 to 4000 put the
// point at 2500.
ChartPoint PointOf(const TrendBucket& bucket) {
    // The mean stands at the middle of the samples it stands for.
    return {(bucket.firstMs + bucket.lastMs) / 2, bucket.mean, bucket.min, bucket.max};
}

// The bucket whose samples lie nearest to `timeMs`, if it is within `reach` of them.
const TrendBucket* BucketAt(const std::vector<TrendBucket>& buckets, qint64 timeMs, qint64 reach) {
    // Needs buckets in time order. This finds the first one ending at or after timeMs, so the
    // nearest is either it or its predecessor.
    auto after =
        std::lower_bound(buckets.begin(), buckets.end(), timeMs,
                         [](const TrendBucket& bucket, qint64 t) { return bucket.lastMs < t; });
    const TrendBucket* best = nullptr;
    // One more than reach, so that a distance of exactly reach still passes the strict comparison
    // below.
    qint64 bestDistance = reach + 1;
    // end() stands in for a predecessor that does not exist, and is skipped. With no buckets both
    // candidates are end() and the result is null. On a tie the later bucket wins, as it is tried
    // first.
    for (auto it : {after, after == buckets.begin() ? buckets.end() : after - 1}) {
        if (it == buckets.end()) {
            continue;
        }
        // Zero inside the bucket, else the distance to its nearer edge: for samples from 1000 to
        // 4000, time 700 gives 300, 2500 gives 0 and 4600 gives 600.
        const qint64 distance =
            timeMs < it->firstMs ? it->firstMs - timeMs : std::max<qint64>(0, timeMs - it->lastMs);
        if (distance < bestDistance) {
            best = &*it;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

CTrendDlg::CTrendDlg(std::shared_ptr<RecordAccess> record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(std::move(record)) {
    setWindowTitle(QStringLiteral("历史曲线"));
    // Closing only hides the window, so its selection and range are still there when it is shown
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    chart_ = new TrendChart(this);
    chart_->SetAxisTitle(ChartAxis::kVolts, QStringLiteral("伏"));
    chart_->SetAxisTitle(ChartAxis::kAmperes, QStringLiteral("安"));
    chart_->SetAxisTitle(ChartAxis::kDegrees, QStringLiteral("度"));
    tree_ = new SeriesTree(this);
    connect(tree_, &SeriesTree::chosenChanged, this, &CTrendDlg::OnSeriesChanged);
    readOut_ = new QLabel(this);
    readOut_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_ = new QLabel(this);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_);
    splitter->addWidget(chart_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 800});

    auto* layout = new QVBoxLayout(this);
    // BuildControls creates spans_, fromEdit_ and toEdit_, which ShowSpan and ShowRange use, so it
    // has to run before the first range is shown below.
    layout->addWidget(BuildControls());
    layout->addWidget(splitter, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(readOut_, 1);
    bottom->addWidget(status_);
    layout->addLayout(bottom);
    resize(1100, 620);

    connect(chart_, &TrendChart::RangeRequested, this, &CTrendDlg::ShowRange);
    connect(chart_, &TrendChart::CursorMoved, this, &CTrendDlg::OnCursor);
    // Each resize starts this single shot anew, so a drag ends in one query, 200 ms after its last
    // step.
    resizeRequery_ = new QTimer(this);
    resizeRequery_->setSingleShot(true);
    resizeRequery_->setInterval(200);
    connect(resizeRequery_, &QTimer::timeout, this, &CTrendDlg::Requery);
    slide_ = new QTimer(this);
    slide_->setInterval(1000);
    connect(slide_, &QTimer::timeout, this, &CTrendDlg::SlideToNow);

    // Chosen before the first range is shown, so that the query behind ShowSpan already reads both
    // series.
    ChooseSeries({SeriesKey::Measurement(7), SeriesKey::Measurement(6)});
    ShowSpan(kSpanSeconds[1]);
}

CTrendDlg::~CTrendDlg() = default;

QWidget* CTrendDlg::BuildControls() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    spans_ = new QButtonGroup(bar);
    spans_->setExclusive(true);
    for (std::size_t i = 0; i < kSpanSeconds.size(); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(kSpanTexts[i]), bar);
        button->setCheckable(true);
        // The id is the index into kSpanSeconds; the click handler, ShowSpan and ShowRange rely on
        // it to get from button to span and back.
        spans_->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    // idClicked comes from clicks and not from setChecked, so ShowSpan can press a button without
    // setting off another query.
    connect(spans_, &QButtonGroup::idClicked, this,
            [this](int id) { ShowRecordEnd(kSpanSeconds[static_cast<std::size_t>(id)]); });
    row->addSpacing(12);
    const QString format = RecordTimeFormat();
    fromEdit_ = new QDateTimeEdit(bar);
    toEdit_ = new QDateTimeEdit(bar);
    for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
        edit->setDisplayFormat(format);
        edit->setCalendarPopup(true);
    }
    row->addWidget(new QLabel(QStringLiteral("从"), bar));
    row->addWidget(fromEdit_);
    row->addWidget(new QLabel(QStringLiteral("到"), bar));
    row->addWidget(toEdit_);
    auto* show = new QPushButton(QStringLiteral("查看"), bar);
    // The fields are passed on as they stand; ShowRange turns away a start that is not before the
    // end.
    connect(show, &QPushButton::clicked, this, [this] {
        ShowRange(fromEdit_->dateTime().toMSecsSinceEpoch(),
                  toEdit_->dateTime().toMSecsSinceEpoch());
    });
    row->addWidget(show);
    row->addStretch(1);
    auto* cells = new QPushButton(QStringLiteral("单体电压…"), bar);
    connect(cells, &QPushButton::clicked, this, &CTrendDlg::cellChartRequested);
    row->addWidget(cells);
    auto* csv = new QPushButton(QStringLiteral("导出CSV…"), bar);
    auto* png = new QPushButton(QStringLiteral("导出图片…"), bar);
    connect(csv, &QPushButton::clicked, this, &CTrendDlg::AskCsv);
    connect(png, &QPushButton::clicked, this, &CTrendDlg::AskPng);
    row->addWidget(csv);
    row->addWidget(png);
    return bar;
}

std::vector<SeriesKey> CTrendDlg::ChosenSeries() const {
    return tree_->Chosen();
}

void CTrendDlg::ChooseSeries(const std::vector<SeriesKey>& keys) {
    tree_->Choose(keys);
}

void CTrendDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wider plot has more columns worth reading; wait until the resizing rests.
    resizeRequery_->start();
}

void CTrendDlg::ShowCell(int group, int cell) {
    ChooseSeries({SeriesKey::Cell(group, cell)});
    ShowSpan(kSpanSeconds[3]);
}

// An empty range is not worth a query. The new selection is not lost, since Requery asks the tree
// for it each time.
void CTrendDlg::OnSeriesChanged() {
    if (shown_.toMs > shown_.fromMs) {
        Requery();
    }
}

void CTrendDlg::ShowSpan(qint64 seconds) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto index = std::find(kSpanSeconds.begin(), kSpanSeconds.end(), seconds);
    if (index != kSpanSeconds.end()) {
        // Pressed ahead of ShowRange, which finds that it matches the span and leaves it down. A
        // span without a button is shown all the same, and ShowRange releases whichever button was
        // pressed.
        spans_->button(static_cast<int>(index - kSpanSeconds.begin()))->setChecked(true);
    }
    ShowRange(now - seconds * 1000, now);
}

// Ends the range at the newest measurement instead of the present, so that a span button still
// shows data when recording stopped long ago.
void CTrendDlg::ShowRecordEnd(qint64 seconds) {
    QString error;
    std::optional<qint64> newest;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        newest = history::NewestMeasurementMs(*db);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With an unreadable store or no measurement there is no end to go by, so the range ends now.
    // The error text is dropped here; if the store still fails, Requery reports it.
    if (!newest || *newest >= now - kLiveSlackMs) {
        ShowSpan(seconds);
        return;
    }
    const auto index = std::find(kSpanSeconds.begin(), kSpanSeconds.end(), seconds);
    if (index != kSpanSeconds.end()) {
        spans_->button(static_cast<int>(index - kSpanSeconds.begin()))->setChecked(true);
    }
    // A little room after the last reply, so that it does not sit on the edge.
    const qint64 end = *newest + seconds * 1000 / kLeadParts;
    // For 3600 seconds the room is 180 s. A newest sample two minutes old therefore puts the end
    // one minute past the present, and ShowRange goes live.
    ShowRange(end - seconds * 1000, end);
}

void CTrendDlg::ShowRange(qint64 fromMs, qint64 toMs) {
    // Refused before anything is changed, so the old range, its data and the live state stay as
    // they were.
    if (toMs <= fromMs) {
        ShowError(QStringLiteral("起始时间须早于结束时间。"));
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // An end in the future counts as live too.
    live_ = toMs >= now - kLiveSlackMs;
    spanMs_ = toMs - fromMs;
    // A span button stays pressed only while its span is what is shown.
    if (QAbstractButton* checked = spans_->checkedButton()) {
        const qint64 spanSeconds = kSpanSeconds[static_cast<std::size_t>(spans_->id(checked))];
        if (spanSeconds * 1000 != spanMs_) {
            // An exclusive group does not let its pressed button be released, so exclusivity is
            // lifted for the moment of the release.
            spans_->setExclusive(false);
            checked->setChecked(false);
            spans_->setExclusive(true);
        }
    }
    // Requery takes its range from shown_, so this must come before it.
    shown_.fromMs = fromMs;
    shown_.toMs = toMs;
    // Only ShowRange fills the fields: while the live axis slides on, they keep the range last
    // asked for.
    fromEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs));
    toEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
    Requery();
    live_ ? slide_->start() : slide_->stop();
}

void CTrendDlg::Requery() {
    history::TrendRequest request;
    request.fromMs = shown_.fromMs;
    request.toMs = shown_.toMs;
    // Asks for about one bucket a pixel column, as more could not be told apart on the plot.
    request.columns = chart_->PlotWidth();
    // Without reduction one column a millisecond is asked for. The cap matters for long ranges: 30
    // days are 2,592,000,000 ms, more than an int holds.
    if (!reduce_) {
        request.columns = static_cast<int>(
            std::min<qint64>(std::numeric_limits<int>::max(), request.toMs - request.fromMs));
    }
    request.series = ChosenSeries();
    QString error;
    std::optional<history::TrendResult> result;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        request.source = history::NewestSource(*db);
        result = history::QueryTrend(*db, request, &error);
    }
    if (!result) {
        record_->Drop();
        ShowError(QStringLiteral("读不出历史记录：%1").arg(error));
        // A failed read still yields the range and one empty series for each key, so the axis
        // stays right and DrawShown makes a line for each.
        result = history::TrendResult{};
        result->fromMs = request.fromMs;
        result->toMs = request.toMs;
        for (const SeriesKey& key : request.series) {
            result->series.push_back({key, {}});
        }
    } else {
        // A read that succeeds lets ShowError open a box for the next fault.
        errorShown_ = false;
    }
    shown_ = std::move(*result);
    DrawShown();
}

void CTrendDlg::DrawShown() {
    std::vector<ChartLine> lines;
    std::size_t colour = 0;
    for (const history::TrendSeries& series : shown_.series) {
        ChartLine line;
        line.name = history::SeriesName(series.key);
        line.axis = AxisOf(history::UnitOf(series.key));
        line.color = QColor(kLineColours[colour++ % kLineColours.size()]);
        // A bucket of one sample has no spread, so the band is asked for only if some bucket joins
        // several.
        line.band = std::any_of(series.buckets.begin(), series.buckets.end(),
                                [](const TrendBucket& bucket) { return bucket.count > 1; });
        // Each start is the index where an unbroken run begins, and a run ends where the next
        // begins. Starts 0 and 4 over ten buckets give runs 0 to 3 and 4 to 9, with no line drawn
        // across the gap.
        const std::vector<std::size_t> starts = history::RunStarts(series.buckets);
        for (std::size_t r = 0; r < starts.size(); ++r) {
            const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : series.buckets.size();
            std::vector<ChartPoint>& run = line.runs.emplace_back();
            for (std::size_t i = starts[r]; i < end; ++i) {
                run.push_back(PointOf(series.buckets[i]));
            }
        }
        // Added even when the series is empty, since AppendLive addresses chart lines by their
        // index in shown_.series.
        lines.push_back(std::move(line));
    }
    chart_->SetTimeRange(shown_.fromMs, shown_.toMs);
    chart_->SetLines(std::move(lines));
    const QString source = shown_.source == history::TrendSource::kRaw
                               ? QStringLiteral("原始记录")
                               : QStringLiteral("每分钟统计（最小/平均/最大）");
    // Counted after SetLines so that it covers the new lines. Points appended live do not update
    // this text until the next read.
    status_->setText(QStringLiteral("%1，%2 点").arg(source).arg(chart_->PointCount()));
}

void CTrendDlg::OnMeasurementRecorded(const history::MeasurementRecord& record) {
    if (!live_) {
        return;
    }
    // AppendLive may call Requery, which replaces shown_. Hence the loop goes by index, and key
    // must not be used after that call.
    for (std::size_t i = 0; i < shown_.series.size(); ++i) {
        const SeriesKey& key = shown_.series[i].key;
        if (key.kind == SeriesKey::Kind::kMeasurement) {
            const auto raw = record.registers[static_cast<std::size_t>(key.index)];
            AppendLive(i, record.time, history::RegisterValue(key.index, raw));
        }
    }
}

void CTrendDlg::OnCellsRecorded(const history::CellsRecord& record) {
    if (!live_) {
        return;
    }
    for (std::size_t i = 0; i < shown_.series.size(); ++i) {
        const SeriesKey& key = shown_.series[i].key;
        // Cell numbers start at 1 while the array starts at 0. The check against cellCount skips a
        // cell the group does not have, such as 18 in a record of 17.
        if (key.kind == SeriesKey::Kind::kCell && key.group == record.group && key.index >= 1 &&
            key.index <= record.cellCount) {
            AppendLive(i, record.time,
                       history::CellVolts(record.cells[static_cast<std::size_t>(key.index - 1)]));
        }
    }
}

void CTrendDlg::FollowTo(qint64 timeMs) {
    if (timeMs <= shown_.toMs) {
        return;
    }
    // The axis runs a twentieth of the span ahead of the present, so that it moves in steps
    // rather than at every reply: each move lays the whole chart out anew.
    shown_.toMs = timeMs + spanMs_ / kLeadParts;
    // With a one-hour span, passing the right edge moves it 180 s beyond timeMs, so the next move
    // is about three minutes off. The width stays spanMs_ throughout.
    shown_.fromMs = shown_.toMs - spanMs_;
    chart_->SetTimeRange(shown_.fromMs, shown_.toMs);
}

void CTrendDlg::AppendLive(std::size_t index, qint64 timeMs, double value) {
    FollowTo(timeMs);
    // Requery replaces shown_ and leaves this reference dangling, which is why the call below is
    // followed by a return.
    std::vector<TrendBucket>& buckets = shown_.series[index].buckets;
    // A sample joins the last bucket when it falls in the same one of the query's buckets, so
    // that live points stay as dense as queried ones.
    if (!buckets.empty() && timeMs >= buckets.back().lastMs &&
        timeMs / shown_.bucketMs == buckets.back().firstMs / shown_.bucketMs) {
        // Whole-number division tells the buckets apart: at 60000 ms, times 125000 and 170000 both
        // give 2, while 180000 gives 3. The mean needs the old count, so count goes up last: mean
        // 10 over 3 samples and a new 14 make 44 / 4 = 11.
        TrendBucket& last = buckets.back();
        last.mean = (last.mean * static_cast<double>(last.count) + value) /
                    static_cast<double>(last.count + 1);
        last.min = std::min(last.min, value);
        last.max = std::max(last.max, value);
        last.lastMs = timeMs;
        ++last.count;
        chart_->ReplaceLastPoint(index, PointOf(last));
        return;
    }
    // Worked out before push_back, after which back() would be the new sample itself and the gap
    // zero.
    const bool startsRun = buckets.empty() || timeMs - buckets.back().lastMs > history::kGapMs;
    buckets.push_back({timeMs, timeMs, value, value, value, 1});
    // Buckets that slid out of the range are let go by reading the range afresh, now and then,
    // so that the chart never holds more than about a bucket a column.
    if (buckets.size() > 2 * static_cast<std::size_t>(chart_->PlotWidth()) + 16) {
        // For a plot 800 wide this happens past 1616 buckets.
        Requery();
        return;
    }
    chart_->AppendPoint(index, PointOf(buckets.back()), startsRun);
}

void CTrendDlg::SlideToNow() {
    // The axis follows the clock also while no reply comes, so a silence shows as it happens.
    if (live_) {
        // A tick changes nothing until the clock has passed shown_.toMs.
        FollowTo(QDateTime::currentMSecsSinceEpoch());
    }
}

QString CTrendDlg::ReadOut(qint64 timeMs) const {
    // This is the cursor's time, not that of the samples found near it.
    QStringList lines{FormatRecordTime(timeMs)};
    // A sample counts for the cursor within half a bucket or a poll gap of it.
    const qint64 reach = std::max(shown_.bucketMs / 2, history::kGapMs / 2);
    for (const history::TrendSeries& series : shown_.series) {
        const TrendBucket* bucket = BucketAt(series.buckets, timeMs, reach);
        const int decimals = history::DecimalsOf(series.key);
        const QString unit = history::UnitText(history::UnitOf(series.key));
        QString value = QStringLiteral("—");
        // The mean gets one decimal more than the series has, since it can fall between two
        // recorded steps; the lowest and highest are recorded values and do not need it. With no
        // bucket in reach the dash stays.
        if (bucket != nullptr && bucket->count > 1) {
            value = QStringLiteral("%1 %2（%3～%4）")
                        .arg(FormatRecordNumber(bucket->mean, decimals + 1), unit,
                             FormatRecordNumber(bucket->min, decimals),
                             FormatRecordNumber(bucket->max, decimals));
        } else if (bucket != nullptr) {
            value = QStringLiteral("%1 %2").arg(FormatRecordNumber(bucket->mean, decimals), unit);
        }
        lines << QStringLiteral("%1：%2").arg(history::SeriesName(series.key), value);
    }
    return lines.join(QLatin1Char('\n'));
}

void CTrendDlg::OnCursor(qint64 timeMs) {
    const QString text = ReadOut(timeMs);
    chart_->SetCursor(timeMs, text);
    // The label shows the text on one line, so a copy has its line breaks replaced; the chart
    // keeps them.
    readOut_->setText(QString(text).replace(QLatin1Char('\n'), QStringLiteral("    ")));
}

bool CTrendDlg::ExportCsv(const QString& path) {
    QString error;
    // Only the range is passed, not the chosen series or the buckets on display.
    if (!WriteValuesCsv(*record_, shown_.fromMs, shown_.toMs, path, &error)) {
        platform::ShowExclamation(this, QStringLiteral("导出到 %1 没有成功：%2").arg(path, error));
        return false;
    }
    return true;
}

bool CTrendDlg::ExportPng(const QString& path) {
    // The format is named, so it does not depend on the suffix of the path.
    if (!chart_->Render().save(path, "PNG")) {
        platform::ShowExclamation(this, QStringLiteral("图片文件 %1 写不进去。").arg(path));
        return false;
    }
    return true;
}

void CTrendDlg::AskCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
                                                      QStringLiteral("lumacor-values.csv"),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}

void CTrendDlg::AskPng() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出图片"),
                                                      QStringLiteral("lumacor-trend.png"),
                                                      QStringLiteral("PNG 图片 (*.png)"));
    if (!path.isEmpty()) {
        ExportPng(path);
    }
}

void CTrendDlg::ShowError(const QString& text) {
    // One box a fault: a store that stays unreadable does not box every query.
    if (errorShown_) {
        return;
    }
    // Set before the box opens, so that a query failing while it is up does not open a second one.
    errorShown_ = true;
    platform::ShowExclamation(this, text);
}

}  // namespace lumacor
