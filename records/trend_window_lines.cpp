#include "records/trend_window.h"

#include <QDateTime>
#include <QLabel>
#include <algorithm>
#include <limits>

#include "records/record_texts.h"
#include "records/series_style.h"

// The shown buckets as the chart's lines: all at once after a query, and one reply at a time
// while the range reaches the present.

namespace lumacor {

namespace {

using history::SeriesKey;
using history::TrendBucket;

ChartAxis AxisOf(history::SeriesUnit unit) {
    switch (unit) {
        case history::SeriesUnit::kVolts:
            return ChartAxis::kVolts;
        case history::SeriesUnit::kAmperes:
            return ChartAxis::kAmperes;
        case history::SeriesUnit::kDegrees:
            return ChartAxis::kDegrees;
    }
    return ChartAxis::kVolts;
}

ChartPoint PointOf(const TrendBucket& bucket) {
    // The mean stands at the middle of the samples it stands for.
    return {(bucket.firstMs + bucket.lastMs) / 2, bucket.mean, bucket.min, bucket.max};
}

}  // namespace

void TrendWindow::DrawShown() {
    std::vector<ChartLine> lines;
    std::vector<SeriesKey> keys;
    for (const history::TrendSeries& series : shown_.series) {
        keys.push_back(series.key);
    }
    const std::vector<SeriesStyle> styles = StylesOf(keys);
    for (const history::TrendSeries& series : shown_.series) {
        ChartLine line;
        line.name = history::SeriesName(series.key);
        line.axis = AxisOf(history::UnitOf(series.key));
        const SeriesStyle& style = styles[lines.size()];
        line.color = QColor(style.colour);
        line.marker = style.marker;
        line.band = std::any_of(series.buckets.begin(), series.buckets.end(),
                                [](const TrendBucket& bucket) { return bucket.count > 1; });
        const std::vector<std::size_t> starts = history::RunStarts(series.buckets);
        for (std::size_t r = 0; r < starts.size(); ++r) {
            const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : series.buckets.size();
            std::vector<ChartPoint>& run = line.runs.emplace_back();
            for (std::size_t i = starts[r]; i < end; ++i) {
                run.push_back(PointOf(series.buckets[i]));
            }
        }
        lines.push_back(std::move(line));
    }
    chart_->SetTimeRange(shown_.fromMs, shown_.toMs);
    const bool empty = std::all_of(lines.begin(), lines.end(),
                                   [](const ChartLine& line) { return line.runs.empty(); });
    chart_->SetLines(std::move(lines));
    chart_->SetNotice(shown_.series.empty() ? QStringLiteral("请在左边选择要显示的数值")
                      : empty               ? QStringLiteral("无数据")
                                            : QString());
    // What the cursor read belongs to what was shown before; till it moves again the read-out
    // gives each value's least, mean and greatest in the range.
    chart_->SetCursor(std::nullopt, {});
    ShowRangeFigures();
    const QString source = shown_.source == history::TrendSource::kRaw
                               ? QStringLiteral("原始记录")
                               : QStringLiteral("每分钟统计（最小/平均/最大）");
    status_->setText(QStringLiteral("%1，%2 点").arg(source).arg(chart_->PointCount()));
    chart_->setAccessibleDescription(Summary());
}

QStringList TrendWindow::RangeFigures() const {
    QStringList figures;
    for (const history::TrendSeries& series : shown_.series) {
        const QString name = history::SeriesName(series.key);
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        double sum = 0;
        qint64 count = 0;
        for (const TrendBucket& bucket : series.buckets) {
            // Live buckets that slid out of the range stay until the next reading.
            if (bucket.firstMs < shown_.fromMs || bucket.firstMs >= shown_.toMs) {
                continue;
            }
            low = std::min(low, bucket.min);
            high = std::max(high, bucket.max);
            sum += bucket.mean * static_cast<double>(bucket.count);
            count += bucket.count;
        }
        if (count == 0) {
            figures << QStringLiteral("%1：无数据").arg(name);
            continue;
        }
        const int decimals = history::DecimalsOf(series.key);
        figures << QStringLiteral("%1：最小 %2，平均 %3，最大 %4 %5")
                       .arg(name, FormatRecordNumber(low, decimals),
                            FormatRecordNumber(sum / static_cast<double>(count), decimals),
                            FormatRecordNumber(high, decimals),
                            history::UnitText(history::UnitOf(series.key)));
    }
    return figures;
}

QString TrendWindow::Summary() const {
    return (QStringList{QStringLiteral("%1 至 %2")
                            .arg(FormatRecordTime(shown_.fromMs), FormatRecordTime(shown_.toMs))} +
            RangeFigures())
        .join(QStringLiteral("；"));
}

void TrendWindow::ShowRangeFigures() {
    readOut_->setText(RangeFigures().join(QStringLiteral("    ")));
}

void TrendWindow::OnMeasurementRecorded(const history::MeasurementRecord& record) {
    if (!live_) {
        return;
    }
    for (std::size_t i = 0; i < shown_.series.size(); ++i) {
        const SeriesKey& key = shown_.series[i].key;
        if (key.kind == SeriesKey::Kind::kMeasurement) {
            const auto raw = record.registers[static_cast<std::size_t>(key.index)];
            AppendLive(i, record.time, history::RegisterValue(key.index, raw));
        }
    }
}

void TrendWindow::OnCellsRecorded(const history::CellsRecord& record) {
    if (!live_) {
        return;
    }
    for (std::size_t i = 0; i < shown_.series.size(); ++i) {
        const SeriesKey& key = shown_.series[i].key;
        if (key.kind == SeriesKey::Kind::kCell && key.group == record.group && key.index >= 1 &&
            key.index <= record.cellCount) {
            AppendLive(i, record.time,
                       history::CellVolts(record.cells[static_cast<std::size_t>(key.index - 1)]));
        }
    }
}

void TrendWindow::FollowTo(qint64 timeMs) {
    if (timeMs <= shown_.toMs) {
        return;
    }
    // The axis runs a twentieth of the span ahead of the present, so that it moves in steps
    // rather than at every reply: each move lays the whole chart out anew.
    shown_.toMs = (timeMs + spanMs_ / kLeadParts + 999) / 1000 * 1000;
    shown_.fromMs = shown_.toMs - spanMs_;
    chart_->SetTimeRange(shown_.fromMs, shown_.toMs);
    ShowRangeFields();
}

void TrendWindow::AppendLive(std::size_t index, qint64 timeMs, double value) {
    FollowTo(timeMs);
    std::vector<TrendBucket>& buckets = shown_.series[index].buckets;
    // A sample joins the last bucket when it falls in the same one of the query's buckets, so
    // that live points stay as dense as queried ones.
    if (!buckets.empty() && timeMs >= buckets.back().lastMs &&
        timeMs / shown_.bucketMs == buckets.back().firstMs / shown_.bucketMs) {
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
    const bool startsRun = buckets.empty() || timeMs - buckets.back().lastMs > history::kGapMs;
    buckets.push_back({timeMs, timeMs, value, value, value, 1});
    // Buckets that slid out of the range are let go by reading the range afresh, now and then,
    // so that the chart never holds more than about a bucket a column.
    if (buckets.size() > 2 * static_cast<std::size_t>(chart_->PlotWidth()) + 16) {
        Requery();
        return;
    }
    chart_->AppendPoint(index, PointOf(buckets.back()), startsRun);
}

void TrendWindow::SlideToNow() {
    // The axis follows the clock also while no reply comes, so a silence shows as it happens.
    if (live_) {
        FollowTo(QDateTime::currentMSecsSinceEpoch());
        if (chart_->CursorText().isEmpty()) {
            ShowRangeFigures();
        }
    }
}

}  // namespace lumacor
