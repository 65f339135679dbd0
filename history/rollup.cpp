#include "history/rollup.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "history/history_schema.h"
#include "history/record_blobs.h"
#include "history/schema_sql.h"

namespace lumacor::history {

namespace {

constexpr char kMinuteKey[] = "rolled_minute";
constexpr char kHourKey[] = "rolled_hour";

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

// ON CONFLICT merging of a minute row with one already there: an older file's last aggregated
// minute may have been cut in two by the pruning that made it; the rest joins it here.
QString MergeClause(const QStringList& valueColumns, const QString& key) {
    QStringList sets{QStringLiteral("n = n + excluded.n")};
    for (const QString& c : valueColumns) {
        if (c.endsWith(QLatin1String("_min"))) {
            sets << QStringLiteral("%1 = min(%1, excluded.%1)").arg(c);
        } else if (c.endsWith(QLatin1String("_max"))) {
            sets << QStringLiteral("%1 = max(%1, excluded.%1)").arg(c);
        } else {
            sets << QStringLiteral(
                        "%1 = CAST(round((%1 * n + excluded.%1 * excluded.n) * 1.0 / "
                        "(n + excluded.n)) AS INTEGER)")
                        .arg(c);
        }
    }
    return QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2").arg(key, sets.join(", "));
}

class Transaction {
  public:
    explicit Transaction(const QSqlDatabase& db) : db_(db) {
        QSqlQuery begin(db_);
        open_ = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Transaction() {
        if (open_) {
            QSqlQuery rollback(db_);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    bool Open() const { return open_; }
    bool Commit() {
        QSqlQuery commit(db_);
        const bool ok = commit.exec(QStringLiteral("COMMIT"));
        open_ = !ok;
        return ok;
    }

  private:
    QSqlDatabase db_;
    bool open_ = false;
};

std::optional<TimeMs> ReadNumber(const QSqlDatabase& db, const QString& sql,
                                 const QVariantList& binds = {}) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant& value : binds) {
        query.addBindValue(value);
    }
    if (query.exec() && query.next() && !query.value(0).isNull()) {
        return query.value(0).toLongLong();
    }
    return std::nullopt;
}

std::optional<TimeMs> ReadMark(const QSqlDatabase& db, const char* key) {
    return ReadNumber(db, QStringLiteral("SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?"),
                      {QLatin1String(key)});
}

bool WriteMark(const QSqlDatabase& db, const char* key, TimeMs value) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    query.addBindValue(QLatin1String(key));
    query.addBindValue(QString::number(value));
    return query.exec();
}

// The oldest row of the raw tables at or after `from`, as a minute.
std::optional<TimeMs> OldestRawMinute(const QSqlDatabase& db, TimeMs from) {
    std::optional<TimeMs> oldest;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        if (const auto t = ReadNumber(
                db, QStringLiteral("SELECT MIN(t) FROM %1 WHERE t >= ?").arg(QLatin1String(table)),
                {from})) {
            oldest = std::min(oldest.value_or(*t), *t);
        }
    }
    return oldest ? std::optional(MinuteOf(*oldest)) : std::nullopt;
}

// Where a step starting at `from` ends: at `bound`, or earlier at a whole minute so that no
// table gives more than a step's rows. A minute is never split between two steps.
TimeMs StepEnd(const QSqlDatabase& db, TimeMs from, TimeMs bound) {
    TimeMs end = bound;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        const auto nth = ReadNumber(db,
                                    QStringLiteral("SELECT t FROM %1 WHERE t >= ? AND t < ? ORDER "
                                                   "BY t LIMIT 1 OFFSET %2")
                                        .arg(QLatin1String(table))
                                        .arg(Rollup::kRowsPerStep),
                                    {from, bound});
        if (nth) {
            end = std::min(end, std::max(MinuteOf(*nth), from + Rollup::kMinuteMs));
        }
    }
    return end;
}

bool RollMeasurements(const QSqlDatabase& db, TimeMs from, TimeMs to) {
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT t, source, registers FROM measurement WHERE t >= ? AND t < ? ORDER BY t"));
    rows.addBindValue(from);
    rows.addBindValue(to);
    if (!rows.exec()) {
        return false;
    }
    std::map<std::pair<int, TimeMs>, Bucket<schema::kRegisterCount>> buckets;
    while (rows.next()) {
        auto& bucket = buckets[{rows.value(1).toInt(), MinuteOf(rows.value(0).toLongLong())}];
        const Registers registers = RegistersFromBlob(rows.value(2).toByteArray());
        for (std::size_t i = 0; i < registers.size(); ++i) {
            bucket.values[i].Add(SignedNumber(schema::kRegisterColumns[i], registers[i]),
                                 bucket.n == 0);
        }
        ++bucket.n;
    }
    const QStringList columns = schema::MinuteValueColumns();
    QSqlQuery insert(db);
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
    return true;
}

bool RollCells(const QSqlDatabase& db, TimeMs from, TimeMs to) {
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT t, source, grp, volts FROM cells WHERE t >= ? AND t < ? ORDER BY t"));
    rows.addBindValue(from);
    rows.addBindValue(to);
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
    while (rows.next()) {
        auto& bucket = buckets[{rows.value(1).toInt(), rows.value(2).toInt(),
                                MinuteOf(rows.value(0).toLongLong())}];
        const auto cells = BytesFromBlob<schema::kCellByteCount>(rows.value(3).toByteArray());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            bucket.values[i].Add(cells[i], bucket.n == 0);
        }
        ++bucket.n;
    }
    // Blobs cannot be merged in SQL: a minute met again keeps the first figures and adds its
    // count (only an older file's minute cut in two by its pruning; near exact).
    QSqlQuery insert(db);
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
    return true;
}

// An hour row is the sum of its minute rows, computed whole each time: writing it again
// gives the same row.
QString HourInsert() {
    const QString hourOf = QStringLiteral("(t - ((t % 3600000) + 3600000) % 3600000)");
    QStringList summed;
    QStringList sets{QStringLiteral("n = excluded.n")};
    for (const QString& c : schema::MinuteValueColumns()) {
        if (c.endsWith(QLatin1String("_min"))) {
            summed << QStringLiteral("MIN(%1)").arg(c);
        } else if (c.endsWith(QLatin1String("_max"))) {
            summed << QStringLiteral("MAX(%1)").arg(c);
        } else {
            summed << QStringLiteral("CAST(round(SUM(%1 * n) * 1.0 / SUM(n)) AS INTEGER)").arg(c);
        }
        sets << QStringLiteral("%1 = excluded.%1").arg(c);
    }
    // "WHERE true" lets SQLite tell the upsert's ON from a join's.
    return QStringLiteral(
               "INSERT INTO hour (t, source, n, %1) SELECT %2, source, SUM(n), %3 "
               "FROM minute WHERE t >= ? AND t < ? GROUP BY source, %2 "
               "ON CONFLICT (source, t) DO UPDATE SET %4")
        .arg(schema::MinuteValueColumns().join(", "), hourOf, summed.join(", "), sets.join(", "));
}

}  // namespace

std::optional<TimeMs> Rollup::RolledMinute() const {
    return ReadMark(Db(), kMinuteKey);
}

std::optional<TimeMs> Rollup::NewestRaw() const {
    std::optional<TimeMs> newest;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        if (const auto t = ReadNumber(
                Db(), QStringLiteral("SELECT MAX(t) FROM %1").arg(QLatin1String(table)))) {
            newest = std::max(newest.value_or(*t), *t);
        }
    }
    return newest;
}

bool Rollup::RollMinutes(TimeMs bound, bool* more) {
    const QSqlDatabase db = Db();
    Transaction transaction(db);
    if (!transaction.Open()) {
        return false;
    }
    // An older file starts at its oldest raw row; what it aggregated before stays as it is.
    const std::optional<TimeMs> mark = ReadMark(db, kMinuteKey);
    const std::optional<TimeMs> from =
        mark ? mark : OldestRawMinute(db, std::numeric_limits<TimeMs>::min());
    if (!from || *from >= bound) {
        lookedAt_ = from;
        return true;
    }
    const TimeMs to = StepEnd(db, *from, bound);
    if (!RollMeasurements(db, *from, to) || !RollCells(db, *from, to) ||
        !WriteMark(db, kMinuteKey, to) || !transaction.Commit()) {
        return false;
    }
    lookedAt_ = to;
    *more = *more || to < bound;
    return true;
}

bool Rollup::RollHours(bool* more) {
    const QSqlDatabase db = Db();
    Transaction transaction(db);
    if (!transaction.Open()) {
        return false;
    }
    const std::optional<TimeMs> minutes = ReadMark(db, kMinuteKey);
    if (!minutes) {
        return true;
    }
    const TimeMs bound = FloorTo(*minutes, kHourMs);  // hours whose minutes are all rolled
    const std::optional<TimeMs> mark = ReadMark(db, kHourKey);
    // Empty stretches (a stop of weeks; an older file's back-fill starts at its oldest minute)
    // are passed at once.
    const std::optional<TimeMs> next =
        ReadNumber(db, QStringLiteral("SELECT MIN(t) FROM minute WHERE t >= ?"),
                   {mark.value_or(std::numeric_limits<TimeMs>::min())});
    const TimeMs from = next ? FloorTo(*next, kHourMs) : bound;
    if (from >= bound) {
        const bool moved = !mark || *mark < bound;
        return !moved || (WriteMark(db, kHourKey, bound) && transaction.Commit());
    }
    const TimeMs to = std::min(bound, from + kHoursPerStep * kHourMs);
    QSqlQuery insert(db);
    insert.prepare(HourInsert());
    insert.addBindValue(from);
    insert.addBindValue(to);
    if (!insert.exec() || !WriteMark(db, kHourKey, to) || !transaction.Commit()) {
        return false;
    }
    *more = *more || to < bound;
    return true;
}

// A minute has closed once the clock or the newest key (a key is never below the clock that
// made it, and never goes back) is the grace past its end.
TimeMs Rollup::ClosedBefore(TimeMs now) const {
    return MinuteOf(std::max(now, NewestRaw().value_or(now)) - kGraceMs);
}

bool Rollup::AfterCommit(TimeMs now, std::optional<TimeMs> newestWritten) {
    // Nothing closed since the last look: no query at all. The key just written stands in for
    // the file's newest raw row; a newer row in a table this batch did not write only makes this
    // look a commit late.
    const TimeMs closed = MinuteOf(std::max(now, newestWritten.value_or(now)) - kGraceMs);
    if (lookedAt_ && closed <= *lookedAt_) {
        return false;
    }
    return Step(now);
}

bool Rollup::Step(TimeMs now) {
    bool more = false;
    const TimeMs bound = ClosedBefore(now);
    const bool ok = RollMinutes(bound, &more) && RollHours(&more);
    return ok && more;
}

void Rollup::RunToEnd(TimeMs now) {
    while (Step(now)) {
    }
}

}  // namespace lumacor::history
