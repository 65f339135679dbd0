#include "records/trend_window.h"

#include <QLabel>
#include <QStringList>
#include <algorithm>

#include "records/record_texts.h"

// What the cursor reads out: the time, and every shown value at it.

namespace lumacor {

namespace {

using history::TrendBucket;

// The bucket whose samples lie nearest to `timeMs`, if it is within `reach` of them.
const TrendBucket* BucketAt(const std::vector<TrendBucket>& buckets, qint64 timeMs, qint64 reach) {
    auto after =
        std::lower_bound(buckets.begin(), buckets.end(), timeMs,
                         [](const TrendBucket& bucket, qint64 t) { return bucket.lastMs < t; });
    const TrendBucket* best = nullptr;
    qint64 bestDistance = reach + 1;
    for (auto it : {after, after == buckets.begin() ? buckets.end() : after - 1}) {
        if (it == buckets.end()) {
            continue;
        }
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

QString TrendWindow::ReadOut(qint64 timeMs) const {
    QStringList lines{FormatRecordTime(timeMs)};
    // A sample counts for the cursor within half a bucket or a poll gap of it.
    const qint64 reach = std::max(shown_.bucketMs / 2, history::kGapMs / 2);
    for (const history::TrendSeries& series : shown_.series) {
        const TrendBucket* bucket = BucketAt(series.buckets, timeMs, reach);
        const int decimals = history::DecimalsOf(series.key);
        const QString unit = history::UnitText(history::UnitOf(series.key));
        QString value = QStringLiteral("—");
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

void TrendWindow::OnCursor(qint64 timeMs) {
    const QString text = ReadOut(timeMs);
    chart_->SetCursor(timeMs, text);
    readOut_->setText(QString(text).replace(QLatin1Char('\n'), QStringLiteral("    ")));
}

}  // namespace lumacor
