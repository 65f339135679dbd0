#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "history/trend_series.h"

// Reading the record for the trend window: min, mean and max of each chosen value per time
// bucket, one bucket per pixel column at most, from the finest table that answers the span in
// time.
namespace lumacor::history {

// Where the values of a trend come from: the raw samples, or the minute or hour aggregates.
enum class TrendSource { kRaw, kMinutes, kHours };

// The samples of one time bucket of one series: their least, mean and greatest value, and the
// times of the first and last of them. A bucket without samples is never made.
struct TrendBucket {
    qint64 firstMs = 0;
    qint64 lastMs = 0;  // for aggregates: the end of the last minute or hour, less 1 ms
    double min = 0;
    double mean = 0;
    double max = 0;
    qint64 count = 0;  // samples behind the bucket
};

struct TrendRequest {
    qint64 fromMs = 0;   // UTC milliseconds, inclusive
    qint64 toMs = 0;     // exclusive
    int columns = 1000;  // pixel columns of the plot: at most about this many buckets a series
    std::vector<SeriesKey> series;
    std::optional<int> source;  // only the rows of this source.id; all when not set
};

struct TrendSeries {
    SeriesKey key;
    std::vector<TrendBucket> buckets;  // oldest first
};

// What a trend query found: per requested series its buckets, in the order requested.
struct TrendResult {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    qint64 bucketMs = 1;
    TrendSource source = TrendSource::kRaw;
    std::vector<TrendSeries> series;
};

// What the planning needs to know of the store.
struct StoreFacts {
    std::optional<qint64> oldestRawMs;  // oldest raw reply kept; none: no raw rows
    bool hourTable = false;             // the store keeps hour aggregates
    // Minute rows lie in the part of the request before the oldest raw reply (the raw
    // retention has pruned it).
    bool aggregatesBeforeRaw = false;
};

struct TrendPlan {
    TrendSource source = TrendSource::kRaw;
    qint64 bucketMs = 1;  // buckets are aligned to multiples of this since the epoch
};

// The bucket width for the request's span and columns, and the coarsest table whose rows are
// no wider than a bucket: hours, minutes, or the raw samples. A range that reaches back past
// the raw retention has only aggregates there, and is answered from them.
TrendPlan PlanTrend(const TrendRequest& request, const StoreFacts& facts);

// Two neighbouring samples further apart than this have a time without intact replies between
// them: the line breaks there. The poll brings a measurement every two seconds; three missed
// in a row make a gap. Aggregate buckets end where their last minute or hour ends, so the rule
// holds for them too: a minute without a row is a gap.
inline constexpr qint64 kGapMs = 7'000;

// Cuts buckets into runs at every gap: a new run begins where a bucket's first sample is more
// than kGapMs after the previous bucket's last one. Returns the index each run begins at.
std::vector<std::size_t> RunStarts(const std::vector<TrendBucket>& buckets);

StoreFacts ReadStoreFacts(const QSqlDatabase& db, const TrendRequest& request);

// The source.id of the newest measurement row, if any: the panel a viewer of a shared file
// sees by default.
std::optional<int> NewestSource(const QSqlDatabase& db);

// The time of the newest measurement row, if any.
std::optional<qint64> NewestMeasurementMs(const QSqlDatabase& db);

// Reads the buckets of every requested series. Where the aggregates chosen by the plan do not
// reach (the minutes not yet rolled up), the raw samples answer in the same buckets. Returns
// nullopt and sets `error` when the store cannot be read.
std::optional<TrendResult> QueryTrend(const QSqlDatabase& db, const TrendRequest& request,
                                      QString* error = nullptr);

}  // namespace lumacor::history
