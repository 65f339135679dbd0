#include "history/retention.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "history/record_blobs.h"
#include "history/schema_sql.h"

namespace lumacor::history {

namespace {

// Running minimum, sum and maximum of one value over one minute.
struct Span {
    qint64 min = 0;
    qint64 sum = 0;
    qint64 max = 0;
    void Add(qint64 v, bool first) {
        min = first ? v : std::min(min, v);
        max = first ? v : std::max(max, v);
        sum += v;
    }
    qint64 Mean(qint64 n) const { return std::llround(static_cast<double>(sum) / n); }
};

template <std::size_t N>
struct Bucket {
    qint64 n = 0;
    std::array<Span, N> values{};
};

// ON CONFLICT merging of a minute row with the one already there: a minute may be met in two
// steps (its rows cut by the step's limit) or, with two monitors on one file, late.
QString MergeClause(const QStringList& valueColumns, const QString& key) {
    QStringList sets{QStringLiteral("n = n + excluded.n")};
    for (const QString& c : valueColumns) {
        if (c.endsWith(QLatin1String("_min"))) {
            sets << QStringLiteral("%1 = min(%1, excluded.%1)").arg(c);
        } else if (c.endsWith(QLatin1String("_max"))) {
            sets << QStringLiteral("%1 = max(%1, excluded.%1)").arg(c);
        } else {
            sets << QStringLiteral("%1 = CAST(round((%1 * n + excluded.%1 * excluded.n) * 1.0 / "
                                   "(n + excluded.n)) AS INTEGER)")
                        .arg(c);
        }
    }
    return QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2").arg(key, sets.join(", "));
}

}  // namespace

bool Retention::Exec(const QString& sql, TimeMs bound) {
    QSqlQuery query(Db());
    query.prepare(sql);
    query.addBindValue(bound);
    return query.exec();
}

bool Retention::AggregateMeasurements(TimeMs cutoff, bool* more) {
    QSqlQuery rows(Db());
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT t, source, registers FROM measurement WHERE t < ? ORDER BY t LIMIT %1")
                     .arg(kRowsPerStep));
    rows.addBindValue(cutoff);
    if (!rows.exec()) {
        return false;
    }
    std::map<std::pair<int, TimeMs>, Bucket<schema::kRegisterCount>> buckets;
    TimeMs last = 0;
    int count = 0;
    while (rows.next()) {
        last = rows.value(0).toLongLong();
        auto& bucket = buckets[{rows.value(1).toInt(), MinuteOf(last)}];
        const Registers registers = RegistersFromBlob(rows.value(2).toByteArray());
        for (std::size_t i = 0; i < registers.size(); ++i) {
            bucket.values[i].Add(schema::RegisterNumber(schema::kRegisterColumns[i], registers[i]),
                                 bucket.n == 0);
        }
        ++bucket.n;
        ++count;
    }
    *more = *more || count == kRowsPerStep;
    if (count == 0) {
        return true;
    }
    const QStringList columns = schema::MinuteValueColumns();
    QSqlQuery insert(Db());
    insert.prepare(QStringLiteral("INSERT INTO minute (t, source, n, %1) VALUES (?, ?, ?%2)")
                       .arg(columns.join(", "), QStringLiteral(", ?").repeated(columns.size())) +
                   MergeClause(columns, QStringLiteral("source, t")));
    for (const auto& [key, bucket] : buckets) {
        insert.addBindValue(key.second);
        insert.addBindValue(key.first);
        insert.addBindValue(bucket.n);
        for (const Span& span : bucket.values) {
            insert.addBindValue(span.min);
            insert.addBindValue(span.Mean(bucket.n));
            insert.addBindValue(span.max);
        }
        if (!insert.exec()) {
            return false;
        }
    }
    return Exec(QStringLiteral("DELETE FROM measurement WHERE t <= ?"), last);
}

bool Retention::AggregateCells(TimeMs cutoff, bool* more) {
    QSqlQuery rows(Db());
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT t, source, grp, volts FROM cells WHERE t < ? ORDER BY t LIMIT %1")
                     .arg(kRowsPerStep));
    rows.addBindValue(cutoff);
    if (!rows.exec()) {
        return false;
    }
    struct Key {
        int source;
        int group;
        TimeMs minute;
        auto operator<=>(const Key&) const = default;
    };
    std::map<Key, Bucket<schema::kCellByteCount>> buckets;
    TimeMs last = 0;
    int count = 0;
    while (rows.next()) {
        last = rows.value(0).toLongLong();
        auto& bucket = buckets[{rows.value(1).toInt(), rows.value(2).toInt(), MinuteOf(last)}];
        const auto cells = BytesFromBlob<schema::kCellByteCount>(rows.value(3).toByteArray());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            bucket.values[i].Add(cells[i], bucket.n == 0);
        }
        ++bucket.n;
        ++count;
    }
    *more = *more || count == kRowsPerStep;
    if (count == 0) {
        return true;
    }
    // Blobs cannot be merged in SQL: a minute met twice keeps the first step's figures and
    // adds its count (cell replies come a few a minute, so this is rare and near exact).
    QSqlQuery insert(Db());
    insert.prepare(QStringLiteral(
        "INSERT INTO cells_minute (t, source, grp, n, volts_min, volts_mean, volts_max) VALUES "
        "(?, ?, ?, ?, ?, ?, ?) ON CONFLICT (source, grp, t) DO UPDATE SET n = n + excluded.n"));
    for (const auto& [key, bucket] : buckets) {
        std::array<std::uint8_t, schema::kCellByteCount> mins{}, means{}, maxs{};
        for (std::size_t i = 0; i < mins.size(); ++i) {
            mins[i] = static_cast<std::uint8_t>(bucket.values[i].min);
            means[i] = static_cast<std::uint8_t>(bucket.values[i].Mean(bucket.n));
            maxs[i] = static_cast<std::uint8_t>(bucket.values[i].max);
        }
        insert.addBindValue(key.minute);
        insert.addBindValue(key.source);
        insert.addBindValue(key.group);
        insert.addBindValue(bucket.n);
        insert.addBindValue(BytesBlob(mins));
        insert.addBindValue(BytesBlob(means));
        insert.addBindValue(BytesBlob(maxs));
        if (!insert.exec()) {
            return false;
        }
    }
    return Exec(QStringLiteral("DELETE FROM cells WHERE t <= ?"), last);
}

bool Retention::Step(TimeMs now) {
    // Whole minutes only, so that a minute's aggregate never mixes a pruned and a kept part.
    const TimeMs cutoff = MinuteOf(now - static_cast<TimeMs>(keepDays_) * kDayMs);
    const TimeMs aggregateCutoff = MinuteOf(now - kAggregateKeepMs);
    bool more = false;
    QSqlQuery begin(Db());
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return false;
    }
    const bool ok =
        AggregateMeasurements(cutoff, &more) && AggregateCells(cutoff, &more) &&
        Exec(QStringLiteral("DELETE FROM status WHERE t IN (SELECT t FROM status WHERE t < ? "
                            "ORDER BY t LIMIT %1)")
                 .arg(kRowsPerStep),
             cutoff) &&
        Exec(QStringLiteral("DELETE FROM minute WHERE t < ?"), aggregateCutoff) &&
        Exec(QStringLiteral("DELETE FROM cells_minute WHERE t < ?"), aggregateCutoff) &&
        Exec(QStringLiteral("DELETE FROM rejects WHERE t < ?"), aggregateCutoff);
    QSqlQuery end(Db());
    if (!ok || !end.exec(QStringLiteral("COMMIT"))) {
        QSqlQuery rollback(Db());
        rollback.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    // Status rows: more when a full step went.
    QSqlQuery left(Db());
    if (left.exec(QStringLiteral("SELECT 1 FROM status WHERE t < %1 LIMIT 1").arg(cutoff)) &&
        left.next()) {
        more = true;
    }
    return more;
}

void Retention::RunToEnd(TimeMs now) {
    while (Step(now)) {
    }
}

}  // namespace lumacor::history
