#include "history/trend_query.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>

#include "history/clock_range.h"
#include "history/history_schema.h"
#include "history/panel_query.h"
#include "history/record_blobs.h"

namespace lumacor::history {

namespace {

constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kHourMs = 3'600'000;

// The time one row of the source covers. Raw rows give 1, so that rounding a bucket to whole steps
// leaves it unchanged.
qint64 StepOf(TrendSource source) {
    switch (source) {
        case TrendSource::kRaw:
            return 1;
        case TrendSource::kMinutes:
            return kMinuteMs;
        case TrendSource::kHours:
            return kHourMs;
    }
    return 1;
}

const char* AggregateTable(TrendSource source) {
    return source == TrendSource::kHours ? "hour" : schema::table::kMinute;
}

// The buckets of one series while they fill. Rows come in time order, so a bucket is either
// the last one or a new one after it; only buckets that get samples take room, so that a
// request for every sample (a bucket a millisecond) costs what the samples cost.
class BucketGrid {
  public:
    // bucketMs must be at least 1 because Add divides by it; PlanTrend never returns less.
    BucketGrid(qint64 fromMs, qint64 toMs, qint64 bucketMs)
        : fromMs_(fromMs), toMs_(toMs), bucketMs_(bucketMs) {}

    // Samples from `firstMs` to `lastMs` with these least and greatest values, `sum` of them
    // all and `count` of them.
    void Add(qint64 firstMs, qint64 lastMs, double min, double max, double sum, qint64 count) {
        // The range is half open and only the start of the samples is tested, so an aggregate row
        // that begins inside the range and reaches past its end is kept whole. Dropping empty
        // counts also keeps the division in Buckets away from zero.
        if (firstMs < fromMs_ || firstMs >= toMs_ || count <= 0) {
            return;
        }
        // Buckets lie on multiples of the width, not on fromMs: at 60000 ms, time 125000 has key
        // 2, the bucket from 120000 to 179999. The SQL groups by the same division, so one
        // database group never spreads over two slots.
        const qint64 key = firstMs / bucketMs_;
        auto at = slots_.end();
        if (slots_.empty() || slots_.back().key < key) {
            at = slots_.insert(at, Slot{key});
        } else if (slots_.back().key != key) {
            // A row older than the last slot is still put in its place, which keeps the keys
            // sorted and unique; the binary search and the order of the finished buckets depend on
            // that.
            at = std::lower_bound(slots_.begin(), slots_.end(), key,
                                  [](const Slot& slot, qint64 k) { return slot.key < k; });
            if (at == slots_.end() || at->key != key) {
                at = slots_.insert(at, Slot{key});
            }
        } else {
            at = slots_.end() - 1;
        }
        Slot& slot = *at;
        // A count of zero marks a slot just inserted. Its values must be replaced, not merged, or
        // the initial 0 would win as the minimum over a first sample of 50.
        if (slot.count == 0) {
            slot = {key, firstMs, lastMs, min, max, sum, count};
            return;
        }
        slot.firstMs = std::min(slot.firstMs, firstMs);
        slot.lastMs = std::max(slot.lastMs, lastMs);
        slot.min = std::min(slot.min, min);
        slot.max = std::max(slot.max, max);
        slot.sum += sum;
        slot.count += count;
    }
    void AddSample(qint64 timeMs, double value) { Add(timeMs, timeMs, value, value, value, 1); }

    std::vector<TrendBucket> Buckets() const {
        std::vector<TrendBucket> buckets;
        buckets.reserve(slots_.size());
        for (const Slot& slot : slots_) {
            buckets.push_back({slot.firstMs, slot.lastMs, slot.min,
                               slot.sum / static_cast<double>(slot.count), slot.max, slot.count});
        }
        return buckets;
    }

  private:
    struct Slot {
        qint64 key = 0;
        qint64 firstMs = 0;
        qint64 lastMs = 0;
        double min = 0;
        double max = 0;
        double sum = 0;
        qint64 count = 0;
    };
    qint64 fromMs_;
    qint64 toMs_;
    qint64 bucketMs_;
    std::vector<Slot> slots_;
};

// "t >= ? AND t < ?" and the source, with their values bound in the same order.
struct RangeFilter {
    qint64 fromMs;
    qint64 toMs;
    std::optional<int> source;

    QString Sql() const {
        return source ? QStringLiteral("t >= ? AND t < ? AND source = ?")
                      : QStringLiteral("t >= ? AND t < ?");
    }
    void Bind(QSqlQuery& query) const {
        query.addBindValue(fromMs);
        query.addBindValue(toMs);
        if (source) {
            query.addBindValue(*source);
        }
    }
    // For raw rows, found by the clock's readings (ClockRangeSql).
    QString PanelSql() const { return source ? QStringLiteral("source = ?") : QString(); }
    void BindByClock(QSqlQuery& query, QVariantList before = {}) const {
        if (source) {
            before << *source;
        }
        BindClockRange(query, {fromMs, toMs}, before);
    }
};

bool Run(QSqlQuery& query, QString* error) {
    if (query.exec()) {
        return true;
    }
    if (error != nullptr) {
        *error = query.lastError().text();
    }
    return false;
}

struct MeasurementWork {
    // The index into both the grids and the result's series. It is kept apart from the position in
    // the work list, because cell series and unusable keys leave gaps between the measurement
    // ones.
    std::size_t resultIndex;
    int replyIndex;
};

// The minute or hour rows of the range, summed per bucket by the database. Returns where the
// aggregates end: the raw samples answer from there on.
std::optional<qint64> ReadMeasurementAggregates(const QSqlDatabase& db, TrendSource source,
                                                const RangeFilter& range, qint64 bucketMs,
                                                const std::vector<MeasurementWork>& work,
                                                std::vector<BucketGrid>& grids, QString* error) {
    // Three fixed columns come first, then three for each work item in the order minimum, sum,
    // maximum. The loop that reads the rows relies on this layout.
    QStringList columns{QStringLiteral("MIN(t)"), QStringLiteral("MAX(t)"),
                        QStringLiteral("SUM(n)")};
    // Mean times n restores each row's sum, so that rows weigh by their samples: means 10 (n 30)
    // and 20 (n 10) give 500 over 40, or 12.5, where averaging the means would give 15.
    for (const MeasurementWork& item : work) {
        const QString name = QLatin1String(ColumnOf(item.replyIndex));
        columns << QStringLiteral("MIN(%1_min)").arg(name)
                << QStringLiteral("SUM(%1_mean * n)").arg(name)
                << QStringLiteral("MAX(%1_max)").arg(name);
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The names are the schema's own; every value is bound.
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 GROUP BY t / %4 ORDER BY 1")
                      .arg(columns.join(QStringLiteral(", ")),
                           QLatin1String(AggregateTable(source)), range.Sql())
                      .arg(bucketMs));
    range.Bind(query);
    if (!Run(query, error)) {
        return std::nullopt;
    }
    const qint64 step = StepOf(source);
    // With no aggregate rows the end stays at the start of the range, and the finer source then
    // answers for all of it.
    qint64 end = range.fromMs;
    while (query.next()) {
        const qint64 first = query.value(0).toLongLong();
        // A row's t is the start of its period, so the samples reach one step further: a last
        // minute row at 120000 covers up to 179999, and the finer read starts at 180000.
        const qint64 last = query.value(1).toLongLong() + step - 1;
        const qint64 count = query.value(2).toLongLong();
        end = std::max(end, last + 1);
        for (std::size_t i = 0; i < work.size(); ++i) {
            const int reply = work[i].replyIndex;
            // The second item (i = 1) starts at column 6: minimum 6, sum 7, maximum 8. Add takes
            // the maximum before the sum, hence the order at, at + 2, at + 1.
            const int at = 3 + 3 * static_cast<int>(i);
            grids[work[i].resultIndex].Add(
                first, last, AggregateValue(reply, query.value(at).toDouble()),
                AggregateValue(reply, query.value(at + 2).toDouble()),
                AggregateValue(reply, query.value(at + 1).toDouble()), count);
        }
    }
    return end;
}

bool ReadMeasurementSamples(const QSqlDatabase& db, const RangeFilter& range,
                            const std::vector<MeasurementWork>& work,
                            std::vector<BucketGrid>& grids, QString* error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(ClockRangeSql(schema::table::kMeasurement, QStringLiteral("registers"),
                                range.PanelSql(), TimeOrder::kOldestFirst));
    range.BindByClock(query);
    if (!Run(query, error)) {
        return false;
    }
    while (query.next()) {
        const qint64 time = query.value(0).toLongLong();
        const Registers registers = RegistersFromBlob(query.value(3).toByteArray());
        for (const MeasurementWork& item : work) {
            grids[item.resultIndex].AddSample(
                time, RegisterValue(item.replyIndex,
                                    registers[static_cast<std::size_t>(item.replyIndex)]));
        }
    }
    return true;
}

struct CellWork {
    std::size_t resultIndex;
    int cell;  // 1..19
};

// The cells of one group: the minute rows first (summed here, they are few), then the raw
// replies after them.
bool ReadCells(const QSqlDatabase& db, bool aggregates, const RangeFilter& range, int group,
               const std::vector<CellWork>& work, std::vector<BucketGrid>& grids, QString* error) {
    RangeFilter rawRange = range;
    if (aggregates) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT t, n, volts_min, volts_mean, volts_max FROM "
                                     "cells_minute WHERE grp = ? AND %1 ORDER BY t")
                          .arg(range.Sql()));
        query.addBindValue(group);
        range.Bind(query);
        if (!Run(query, error)) {
            return false;
        }
        while (query.next()) {
            const qint64 first = query.value(0).toLongLong();
            const qint64 count = query.value(1).toLongLong();
            const auto min = BytesFromBlob<schema::kCellByteCount>(query.value(2).toByteArray());
            const auto mean = BytesFromBlob<schema::kCellByteCount>(query.value(3).toByteArray());
            const auto max = BytesFromBlob<schema::kCellByteCount>(query.value(4).toByteArray());
            rawRange.fromMs = std::max(rawRange.fromMs, first + kMinuteMs);
            for (const CellWork& item : work) {
                const auto at = static_cast<std::size_t>(item.cell - 1);
                grids[item.resultIndex].Add(
                    first, first + kMinuteMs - 1, CellVolts(min[at]), CellVolts(max[at]),
                    CellVolts(mean[at]) * static_cast<double>(count), count);
            }
        }
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString panel = rawRange.PanelSql();
    query.prepare(ClockRangeSql(
        schema::table::kCells, QStringLiteral("volts"),
        panel.isEmpty() ? QStringLiteral("grp = ?") : QStringLiteral("grp = ? AND ") + panel,
        TimeOrder::kOldestFirst));
    rawRange.BindByClock(query, {group});
    if (!Run(query, error)) {
        return false;
    }
    while (query.next()) {
        const qint64 time = query.value(0).toLongLong();
        const auto cells = BytesFromBlob<schema::kCellByteCount>(query.value(3).toByteArray());
        for (const CellWork& item : work) {
            grids[item.resultIndex].AddSample(
                time, CellVolts(cells[static_cast<std::size_t>(item.cell - 1)]));
        }
    }
    return true;
}

}  // namespace

// Chooses the source and the bucket width. A day over 1000 columns gives 86400 ms, which is over a
// minute, so minute rows are used and the width is rounded up to 120000 ms, or 720 buckets' worth
// of time.
TrendPlan PlanTrend(const TrendRequest& request, const StoreFacts& facts) {
    // An empty or reversed span counts as 1 ms and a column count below 1 as one column, so that
    // the division below always works.
    const qint64 span = std::max<qint64>(1, request.toMs - request.fromMs);
    const qint64 columns = std::max(1, request.columns);
    // Rounded up so that the columns cover the whole span: 10 ms over 3 columns gives 4 ms, not 3.
    qint64 bucket = std::max<qint64>(1, (span + columns - 1) / columns);
    TrendSource source = TrendSource::kRaw;
    if (bucket >= kHourMs && facts.hourTable) {
        source = TrendSource::kHours;
    } else if (bucket >= kMinuteMs || facts.aggregatesBeforeRaw) {
        // Also taken for fine zooms when part of the range survives only as minutes; a 5 s bucket
        // then grows to a whole minute. Wide buckets land here as well when there is no hour
        // table.
        source = TrendSource::kMinutes;
    }
    // An aggregate row never straddles two buckets.
    const qint64 step = StepOf(source);
    bucket = (bucket + step - 1) / step * step;
    return {source, bucket};
}

// The indexes of the buckets that begin an unbroken run. The gap is measured from the last sample
// time of one bucket to the first of the next; since aggregate rows end at the last millisecond of
// their period, neighbouring minutes are only 1 ms apart. The first bucket always starts a run,
// and no buckets give no runs.
std::vector<std::size_t> RunStarts(const std::vector<TrendBucket>& buckets) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        if (i == 0 || buckets[i].firstMs - buckets[i - 1].lastMs > kGapMs) {
            starts.push_back(i);
        }
    }
    return starts;
}

namespace {

// The oldest raw row of `table`: of the request's panel on the central store, where each
// monitor prunes its own rows after its own --keep-days; in the file, of the whole table (the
// file's retention is one for every panel in it).
std::optional<qint64> OldestRawMs(const QSqlDatabase& db, const char* table,
                                  std::optional<int> source) {
    QSqlQuery query(db);
    const bool ofPanel = source && IsPostgres(db);
    query.prepare(EdgeRowSql(db, table, {QStringLiteral("t"), QStringLiteral("clock")},
                             ofPanel ? QStringLiteral("source = ?") : QString(), Edge::kOldest));
    if (ofPanel) {
        query.addBindValue(*source);
    }
    if (query.exec() && query.next() && !query.value(0).isNull()) {
        return RowTime(query.value(0), query.value(1));
    }
    return std::nullopt;
}

}  // namespace

StoreFacts ReadStoreFacts(const QSqlDatabase& db, const TrendRequest& request) {
    StoreFacts facts;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        if (const std::optional<qint64> oldest = OldestRawMs(db, table, request.source)) {
            facts.oldestRawMs = std::min(facts.oldestRawMs.value_or(*oldest), *oldest);
        }
    }
    // Asked of the table itself: the driver's table list names a table outside PostgreSQL's
    // public schema (the record's own) with its schema.
    facts.hourTable = QSqlQuery(db).exec(QStringLiteral("SELECT 1 FROM hour WHERE 0 = 1"));
    const qint64 rawFrom = facts.oldestRawMs.value_or(request.toMs);
    // Minutes are rolled as they close, so the oldest raw reply's own minute (and those after
    // it) have a minute row too: only a minute wholly before the raw rows means they are gone.
    const qint64 rawGoneBefore = rawFrom - kMinuteMs + 1;
    if (request.fromMs < rawGoneBefore) {
        const RangeFilter before{request.fromMs, std::min(rawGoneBefore, request.toMs),
                                 request.source};
        QSqlQuery query(db);
        // With the source given, the minute table's key finds this at once.
        query.prepare(QStringLiteral("SELECT 1 FROM minute WHERE %1 LIMIT 1").arg(before.Sql()));
        before.Bind(query);
        facts.aggregatesBeforeRaw = query.exec() && query.next();
    }
    return facts;
}

// Only measurement rows are consulted, not cells. No value means an empty table or a failed query.
std::optional<int> NewestSource(const QSqlDatabase& db) {
    QSqlQuery query(db);
    if (query.exec(EdgeRowSql(db, schema::table::kMeasurement, {QStringLiteral("source")}, {},
                              Edge::kNewest)) &&
        query.next()) {
        return query.value(0).toInt();
    }
    return std::nullopt;
}

std::optional<qint64> NewestMeasurementMs(const QSqlDatabase& db) {
    QSqlQuery query(db);
    // The reading of the row recorded last: after a clock that ran ahead was put right, the
    // present, not the key that row had to take.
    if (query.exec(EdgeRowSql(db, schema::table::kMeasurement,
                              {QStringLiteral("t"), QStringLiteral("clock")}, {}, Edge::kNewest)) &&
        query.next() && !query.value(0).isNull()) {
        return RowTime(query.value(0), query.value(1));
    }
    return std::nullopt;
}

std::optional<TrendResult> QueryTrend(const QSqlDatabase& db, const TrendRequest& request,
                                      QString* error) {
    TrendResult result;
    result.fromMs = request.fromMs;
    // At least 1 ms wide, even when the request is empty or reversed.
    result.toMs = std::max(request.toMs, request.fromMs + 1);
    const TrendPlan plan = PlanTrend(request, ReadStoreFacts(db, request));
    result.source = plan.source;
    result.bucketMs = plan.bucketMs;

    std::vector<BucketGrid> grids;
    std::vector<MeasurementWork> measurements;
    std::array<std::vector<CellWork>, 2> cells;
    for (std::size_t i = 0; i < request.series.size(); ++i) {
        const SeriesKey& key = request.series[i];
        // Every key gets an entry and a grid before it is checked, so the result keeps the order
        // of the request and an unusable key comes back with no buckets. The checks below keep
        // such keys from being used as register or cell indexes.
        result.series.push_back({key, {}});
        grids.emplace_back(result.fromMs, result.toMs, plan.bucketMs);
        if (key.kind == SeriesKey::Kind::kMeasurement && key.index >= 0 &&
            key.index < static_cast<int>(schema::kRegisterCount)) {
            measurements.push_back({i, key.index});
        } else if (key.kind == SeriesKey::Kind::kCell && (key.group == 1 || key.group == 2) &&
                   key.index >= 1 && key.index <= kMaxCells) {
            cells[static_cast<std::size_t>(key.group - 1)].push_back({i, key.index});
        }
    }

    const RangeFilter range{result.fromMs, result.toMs, request.source};
    if (!measurements.empty()) {
        RangeFilter rawRange = range;
        if (plan.source != TrendSource::kRaw) {
            const std::optional<qint64> end = ReadMeasurementAggregates(
                db, plan.source, range, plan.bucketMs, measurements, grids, error);
            if (!end) {
                return std::nullopt;
            }
            rawRange.fromMs = *end;
            // After the last closed hour (or where an older file's hours are still being
            // back-filled) the minutes answer, and the raw replies after the last rolled minute.
            if (plan.source == TrendSource::kHours && rawRange.fromMs < rawRange.toMs) {
                // Hours may end at 10:00 and minutes at 10:42; the raw replies then answer from
                // 10:42. With no minute rows the end stays at 10:00. Minutes that fall in a bucket
                // already begun by an hour row are merged into it by Add.
                const RangeFilter rest{rawRange.fromMs, range.toMs, range.source};
                const std::optional<qint64> minutesEnd = ReadMeasurementAggregates(
                    db, TrendSource::kMinutes, rest, plan.bucketMs, measurements, grids, error);
                if (!minutesEnd) {
                    return std::nullopt;
                }
                rawRange.fromMs = *minutesEnd;
            }
        }
        // Nothing is left for the raw table when the aggregates already reach the end of the
        // range.
        if (rawRange.fromMs < rawRange.toMs &&
            !ReadMeasurementSamples(db, rawRange, measurements, grids, error)) {
            return std::nullopt;
        }
    }
    // Each group has its own rows, so it takes its own read; a group nobody asked for costs no
    // query.
    for (int group = 1; group <= 2; ++group) {
        const std::vector<CellWork>& work = cells[static_cast<std::size_t>(group - 1)];
        if (!work.empty() &&
            !ReadCells(db, plan.source != TrendSource::kRaw, range, group, work, grids, error)) {
            return std::nullopt;
        }
    }
    // Done last, since the buckets are copies and a grid may gain samples from up to three reads.
    for (std::size_t i = 0; i < grids.size(); ++i) {
        result.series[i].buckets = grids[i].Buckets();
    }
    return result;
}

}  // namespace lumacor::history
