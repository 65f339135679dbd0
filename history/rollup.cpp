#include "history/rollup.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "history/history_schema.h"
#include "history/prepared_statements.h"
#include "history/record_blobs.h"
#include "history/schema_sql.h"

namespace lumacor::history {

namespace {

constexpr char kMinuteKey[] = "rolled_minute";
constexpr char kHourKey[] = "rolled_hour";
constexpr char kRowKey[] = "rolled_key";

// The time a raw row shows (see history/clock_range.h).
constexpr char kReading[] = "coalesce(clock, t)";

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
    explicit Transaction(PreparedStatements& sql) : sql_(sql) {
        open_ = sql_.Run(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Transaction() {
        if (open_) {
            sql_.Run(QStringLiteral("ROLLBACK"));
        }
    }
    bool Open() const { return open_; }
    bool Commit() {
        const bool ok = sql_.Run(QStringLiteral("COMMIT"));
        open_ = !ok;
        return ok;
    }

  private:
    PreparedStatements& sql_;
    bool open_ = false;
};

std::optional<TimeMs> ReadNumber(PreparedStatements& sql, const QString& text,
                                 const QVariantList& binds = {}) {
    std::optional<TimeMs> number;
    if (sql.Run(text, binds) && sql.Last().next() && !sql.Last().value(0).isNull()) {
        number = sql.Last().value(0).toLongLong();
    }
    sql.Done();
    return number;
}

std::optional<TimeMs> ReadMark(PreparedStatements& sql, const char* key) {
    return ReadNumber(sql, QStringLiteral("SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?"),
                      {QLatin1String(key)});
}

bool WriteMark(PreparedStatements& sql, const char* key, TimeMs value) {
    return sql.Run(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"),
                   {QLatin1String(key), QString::number(value)});
}

// The oldest raw key of the file (where an older file without marks starts).
std::optional<TimeMs> OldestRawKey(PreparedStatements& sql) {
    std::optional<TimeMs> oldest;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        if (const auto t = ReadNumber(
                sql, QStringLiteral("SELECT MIN(t) FROM %1").arg(QLatin1String(table)))) {
            oldest = std::min(oldest.value_or(*t), *t);
        }
    }
    return oldest;
}

// How far one table's rows from `fromKey` on, in key order, are ready to be rolled.
struct TableEnd {
    std::optional<TimeMs> stop;  // the key the step must not pass, if this table bounds it
    TimeMs last = 0;             // past the last row seen (when no stop)
    bool full = false;           // a whole step's rows: there are more
};

TableEnd ReadyEnd(PreparedStatements& sql, const char* table, TimeMs fromKey,
                  const std::function<bool(TimeMs)>& ready) {
    TableEnd end;
    end.last = fromKey;
    if (!sql.Run(QStringLiteral("SELECT t, %1 FROM %2 WHERE t >= ? ORDER BY t LIMIT %3")
                     .arg(QLatin1String(kReading), QLatin1String(table))
                     .arg(Rollup::kRowsPerStep),
                 {fromKey})) {
        end.stop = fromKey;
        return end;
    }
    QSqlQuery& rows = sql.Last();
    int count = 0;
    while (rows.next()) {
        const TimeMs key = rows.value(0).toLongLong();
        if (!ready(rows.value(1).toLongLong())) {
            end.stop = key;
            return end;
        }
        end.last = key + 1;
        ++count;
    }
    if (count == Rollup::kRowsPerStep) {
        end.stop = end.last;
        end.full = true;
    }
    return end;
}

// The minute rows of measurements, merged into one already there.
const QString& MinuteInsert() {
    static const QString sql = [] {
        const QStringList columns = schema::MinuteValueColumns();
        return QStringLiteral("INSERT INTO minute (t, source, n, %1) VALUES (?, ?, ?%2)")
                   .arg(columns.join(", "), QStringLiteral(", ?").repeated(columns.size())) +
               MergeClause(columns, QStringLiteral("source, t"));
    }();
    return sql;
}

bool RollMeasurements(PreparedStatements& sql, TimeMs from, TimeMs to, std::set<TimeMs>* hours,
                      std::optional<TimeMs>* firstMinute) {
    if (!sql.Run(QStringLiteral("SELECT %1, source, registers FROM measurement WHERE t >= ? AND "
                                "t < ? ORDER BY t")
                     .arg(QLatin1String(kReading)),
                 {from, to})) {
        return false;
    }
    QSqlQuery& rows = sql.Last();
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
    sql.Done();
    for (const auto& [key, bucket] : buckets) {
        hours->insert(FloorTo(key.second, Rollup::kHourMs));
        *firstMinute = std::min(firstMinute->value_or(key.second), key.second);
        QVariantList values{key.second, key.first, bucket.n};
        for (const Span& span : bucket.values) {
            values << span.min << span.Mean(bucket.n) << span.max;
        }
        if (!sql.Run(MinuteInsert(), values)) {
            return false;
        }
    }
    return true;
}

bool RollCells(PreparedStatements& sql, TimeMs from, TimeMs to, std::set<TimeMs>* hours,
               std::optional<TimeMs>* firstMinute) {
    if (!sql.Run(QStringLiteral("SELECT %1, source, grp, volts FROM cells WHERE t >= ? AND t < ? "
                                "ORDER BY t")
                     .arg(QLatin1String(kReading)),
                 {from, to})) {
        return false;
    }
    QSqlQuery& rows = sql.Last();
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
    sql.Done();
    // Blobs cannot be merged in SQL: a minute met again keeps the first figures and adds its
    // count (only an older file's minute cut in two by its pruning; near exact).
    const QString insert = QStringLiteral(
        "INSERT INTO cells_minute (t, source, grp, n, volts_min, volts_mean, volts_max) VALUES "
        "(?, ?, ?, ?, ?, ?, ?) ON CONFLICT (source, grp, t) DO UPDATE SET n = n + excluded.n");
    for (const auto& [key, bucket] : buckets) {
        hours->insert(FloorTo(key.minute, Rollup::kHourMs));
        *firstMinute = std::min(firstMinute->value_or(key.minute), key.minute);
        std::array<std::uint8_t, schema::kCellByteCount> mins{}, means{}, maxs{};
        for (std::size_t i = 0; i < mins.size(); ++i) {
            mins[i] = static_cast<std::uint8_t>(bucket.values[i].min);
            means[i] = static_cast<std::uint8_t>(bucket.values[i].Mean(bucket.n));
            maxs[i] = static_cast<std::uint8_t>(bucket.values[i].max);
        }
        if (!sql.Run(insert, {key.minute, key.source, key.group, bucket.n, BytesBlob(mins),
                              BytesBlob(means), BytesBlob(maxs)})) {
            return false;
        }
    }
    return true;
}

// An hour row is the sum of its minute rows, computed whole each time: writing it again
// gives the same row.
QString ComposeHourInsert() {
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

const QString& HourInsert() {
    static const QString sql = ComposeHourInsert();
    return sql;
}

}  // namespace

std::optional<TimeMs> Rollup::RolledMinute() const {
    return ReadMark(sql_, kMinuteKey);
}

std::optional<TimeMs> Rollup::RolledKey() const {
    // A file rolled before the key had a mark of its own rolled every key below its minute.
    const std::optional<TimeMs> key = ReadMark(sql_, kRowKey);
    return key ? key : ReadMark(sql_, kMinuteKey);
}

// Hours already summed whose minutes this step changed (replies of a clock stepped back, or
// late ones of a second monitor) are summed again, whole, in the same transaction.
bool RedoHours(PreparedStatements& sql, const std::set<TimeMs>& hours) {
    const std::optional<TimeMs> mark = ReadMark(sql, kHourKey);
    for (const TimeMs hour : hours) {
        if (!mark || hour >= *mark) {
            continue;
        }
        if (!sql.Run(HourInsert(), {hour, hour + Rollup::kHourMs})) {
            return false;
        }
    }
    return true;
}

// The forwarder sends aggregates in time order from the newest it sent on. A minute or hour
// made or changed behind that (a clock stepped back, a late reply, the present after a reply
// from a clock that ran ahead) moves its note back, in the same transaction, so that the rows
// from there on go again (the server replaces what it has).
bool NoteChangedForForwarding(PreparedStatements& sql, const std::set<TimeMs>& hours,
                              std::optional<TimeMs> firstMinute) {
    if (!firstMinute) {
        return true;
    }
    return sql.Run(QStringLiteral("UPDATE forward SET t = min(t, ?) WHERE tbl = ? OR tbl = ?"),
                   {*firstMinute, QLatin1String(schema::table::kMinute),
                    QLatin1String(schema::table::kCellsMinute)}) &&
           sql.Run(QStringLiteral("UPDATE forward SET t = min(t, ?) WHERE tbl = ?"),
                   {*hours.begin(), QLatin1String(schema::table::kHour)});
}

// Rolls raw rows in key order, each into the minute its reading falls in, as long as that
// minute has closed. A reading the grace past the clock's present came from a clock that ran
// ahead and was put right since: its minute will not see more rows for a long while, so it is
// rolled at once rather than holding up the rows after it.
bool Rollup::RollMinutes(TimeMs now, bool* more) {
    Transaction transaction(sql_);
    if (!transaction.Open()) {
        return false;
    }
    const TimeMs closed = ClosedBefore(now);
    const std::optional<TimeMs> mark = RolledKey();
    const std::optional<TimeMs> from = mark ? mark : OldestRawKey(sql_);
    lookedAt_ = closed;
    if (!from) {
        return true;
    }
    const auto ready = [&](TimeMs reading) {
        return reading < closed || reading >= now + kAheadMs;
    };
    std::optional<TimeMs> to;
    TimeMs last = *from;
    bool full = false;
    for (const char* table : {schema::table::kMeasurement, schema::table::kCells}) {
        const TableEnd end = ReadyEnd(sql_, table, *from, ready);
        if (end.stop) {
            to = std::min(to.value_or(*end.stop), *end.stop);
        }
        last = std::max(last, end.last);
        full = full || end.full;
    }
    const TimeMs until = to.value_or(last);
    std::set<TimeMs> hours;
    std::optional<TimeMs> firstMinute;
    if (until > *from &&
        (!RollMeasurements(sql_, *from, until, &hours, &firstMinute) ||
         !RollCells(sql_, *from, until, &hours, &firstMinute) || !RedoHours(sql_, hours) ||
         !NoteChangedForForwarding(sql_, hours, firstMinute))) {
        return false;
    }
    if ((until > *from || !ReadMark(sql_, kRowKey)) && !WriteMark(sql_, kRowKey, until)) {
        return false;
    }
    // Every minute before the closed one is whole, unless a full step left ready rows behind.
    const std::optional<TimeMs> minutes = ReadMark(sql_, kMinuteKey);
    const TimeMs rolledMinute = full ? std::min(closed, minutes.value_or(closed)) : closed;
    if ((!minutes || *minutes != rolledMinute) && !WriteMark(sql_, kMinuteKey, rolledMinute)) {
        return false;
    }
    if (!transaction.Commit()) {
        return false;
    }
    *more = *more || full;
    return true;
}

bool Rollup::RollHours(bool* more) {
    Transaction transaction(sql_);
    if (!transaction.Open()) {
        return false;
    }
    const std::optional<TimeMs> minutes = ReadMark(sql_, kMinuteKey);
    if (!minutes) {
        return true;
    }
    const TimeMs bound = FloorTo(*minutes, kHourMs);  // hours whose minutes are all rolled
    const std::optional<TimeMs> mark = ReadMark(sql_, kHourKey);
    // Empty stretches (a stop of weeks; an older file's back-fill starts at its oldest minute)
    // are passed at once.
    const std::optional<TimeMs> next =
        ReadNumber(sql_, QStringLiteral("SELECT MIN(t) FROM minute WHERE t >= ?"),
                   {mark.value_or(std::numeric_limits<TimeMs>::min())});
    const TimeMs from = next ? FloorTo(*next, kHourMs) : bound;
    if (from >= bound) {
        const bool moved = !mark || *mark < bound;
        return !moved || (WriteMark(sql_, kHourKey, bound) && transaction.Commit());
    }
    const TimeMs to = std::min(bound, from + kHoursPerStep * kHourMs);
    if (!sql_.Run(HourInsert(), {from, to}) || !WriteMark(sql_, kHourKey, to) ||
        !transaction.Commit()) {
        return false;
    }
    *more = *more || to < bound;
    return true;
}

// A minute has closed once the clock is the grace past its end.
TimeMs Rollup::ClosedBefore(TimeMs now) const {
    return MinuteOf(now - kGraceMs);
}

bool Rollup::AfterCommit(TimeMs now) {
    // No minute closed since the last look (the clock moved on less than a minute, either way):
    // no query at all. Rows for minutes closed already wait for the next look.
    if (lookedAt_ && ClosedBefore(now) == *lookedAt_) {
        return false;
    }
    return Step(now);
}

bool Rollup::Step(TimeMs now) {
    bool more = false;
    const bool ok = RollMinutes(now, &more) && RollHours(&more);
    return ok && more;
}

void Rollup::RunToEnd(TimeMs now) {
    while (Step(now)) {
    }
}

}  // namespace lumacor::history
