/*
 * Fills a history database with a year of computed readings, all derived from one function of
 * time, so the same end time and settings give the same values. SynthesiseYear opens the store,
 * registers a source, then writes minute aggregates for the older stretch, raw samples for the
 * recent one, and cell readings and events across both. The rows pass through a shared Writer,
 * which groups them into large transactions and stops the run at the first failed insert. The
 * optional rollup comes last, once the final batch is committed, and derives the hour rows from
 * what was written.
 */
#include "bench/record_synth.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cmath>

#include "history/history_schema.h"
#include "history/record_blobs.h"
#include "history/rollup.h"
#include "history/schema_sql.h"
#include "history/sqlite_store.h"

namespace lumacor::bench {

namespace {

constexpr qint64 kSampleMs = 2'000;
constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kDayMs = 86'400'000;
constexpr int kRowsPerCommit = 50'000;

// The registers at a time: AC about 220 V, buses about 230 and 242 V, the battery current
// swinging between charge and discharge over the day, temperature around 25 degrees.
history::Registers RegistersAt(qint64 t) {
    // Phase within the day, from 0 up to 2π: 21,600,000 ms into a day gives π/2, where sin(day)
    // peaks.
    const double day = 2 * M_PI * static_cast<double>(t % kDayMs) / kDayMs;
    // One cycle takes 2π × 7 s, about 44 s, so a minute of samples covers more than a full swing
    // and its minimum and maximum can differ.
    const double wobble = std::sin(static_cast<double>(t) / 7'000.0);
    history::Registers r{};
    for (std::size_t i = 0; i < 6; ++i) {
        r[i] = static_cast<std::uint16_t>(220 + 4 * std::sin(day + i) + 2 * wobble);
    }
    const auto current = [&](double phase) {
        const double amps = 12 * std::sin(day + phase) + wobble;  // tenths below
        const int tenths = static_cast<int>(std::lround(std::abs(amps) * 10));
        // Sign and magnitude, not two's complement: bit 15 marks a negative current and the rest
        // holds tenths. -3.2 gives 32 tenths, stored as 0x8020. Amplitudes stay within 13, so at
        // most 130 tenths, far below the sign bit.
        return static_cast<std::uint16_t>(amps < 0 ? 0x8000 | tenths : tenths);
    };
    r[6] = current(0);
    r[7] = static_cast<std::uint16_t>(230 + 2 * std::sin(day) + wobble);
    r[8] = static_cast<std::uint16_t>(242 + 3 * std::sin(day) + wobble);
    r[9] = static_cast<std::uint16_t>(240 + 4 * std::sin(day));
    r[10] = static_cast<std::uint16_t>(150 + 30 * std::sin(day) + 5 * wobble);
    r[11] = current(1);
    r[12] = static_cast<std::uint16_t>(231 + 2 * std::sin(day + 1));
    r[13] = static_cast<std::uint16_t>(243 + 3 * std::sin(day + 1));
    r[14] = static_cast<std::uint16_t>(241 + 4 * std::sin(day + 1));
    r[15] = static_cast<std::uint16_t>(140 + 30 * std::sin(day + 1));
    r[16] = static_cast<std::uint16_t>(25 + 5 * std::sin(day - 1));
    return r;
}

// Runs inserts in batches. Begin must come before the first Exec and End after the last, because
// Exec commits full batches only and End commits the remainder. The error string is borrowed and
// must outlive the Writer.
class Writer {
  public:
    Writer(QSqlDatabase db, QString* error) : db_(std::move(db)), error_(error) {}

    bool Prepare(QSqlQuery& query, const QString& sql) {
        // A default-constructed QSqlQuery belongs to the default connection, so it is replaced by
        // one bound to this database.
        query = QSqlQuery(db_);
        return query.prepare(sql) || Fail(query);
    }
    bool Exec(QSqlQuery& query) {
        if (!query.exec()) {
            return Fail(query);
        }
        // Counts rows of all statements run through this Writer, so a batch can span several
        // tables.
        if (++pending_ >= kRowsPerCommit) {
            pending_ = 0;
            // The next transaction opens at once; otherwise SQLite would commit each following
            // insert on its own.
            return db_.commit() && db_.transaction();
        }
        return true;
    }
    bool Begin() { return db_.transaction(); }
    bool End() { return db_.commit(); }

  private:
    bool Fail(const QSqlQuery& query) {
        *error_ = query.lastError().text();
        return false;
    }
    QSqlDatabase db_;
    QString* error_;
    int pending_ = 0;
};

int SourceId(const QSqlDatabase& db) {
    QSqlQuery query(db);
    query.exec(QStringLiteral(
        "INSERT INTO source (host, device, address) VALUES ('bench', '/dev/ttyS0', 1)"));
    return query.lastInsertId().toInt();
}

// Aggregates the same RegistersAt samples that WriteRaw stores, over the half-open range from
// `from` to `to`. `from` must be minute-aligned, as it becomes the first row's time.
bool WriteMinutes(Writer& writer, int source, qint64 from, qint64 to, SynthesisedYear* made) {
    const QStringList columns = history::schema::MinuteValueColumns();
    QSqlQuery insert;
    if (!writer.Prepare(insert, QStringLiteral("INSERT INTO minute (t, source, n, %1) VALUES "
                                               "(?, ?, ?%2)")
                                    .arg(columns.join(QStringLiteral(", ")),
                                         QStringLiteral(", ?").repeated(columns.size())))) {
        return false;
    }
    for (qint64 minute = from; minute < to; minute += kMinuteMs) {
        std::array<int, history::schema::kRegisterCount> low{};
        std::array<int, history::schema::kRegisterCount> high{};
        std::array<double, history::schema::kRegisterCount> sum{};
        int n = 0;
        // 60,000 / 2,000 gives n = 30 samples per row.
        for (qint64 t = minute; t < minute + kMinuteMs; t += kSampleMs, ++n) {
            const history::Registers r = RegistersAt(t);
            for (std::size_t i = 0; i < r.size(); ++i) {
                // Minimum, maximum and mean need signed values: read as a plain integer, 0x8020
                // would be 32,800.
                const int v = SignedNumber(history::schema::kRegisterColumns[i], r[i]);
                // The first sample seeds both bounds; starting from the zeroed arrays, a positive
                // register would keep a minimum of 0.
                low[i] = n == 0 ? v : std::min(low[i], v);
                high[i] = n == 0 ? v : std::max(high[i], v);
                sum[i] += v;
            }
        }
        insert.addBindValue(minute);
        insert.addBindValue(source);
        insert.addBindValue(n);
        // Binds minimum, rounded mean and maximum per register, so MinuteValueColumns must list
        // the columns in that order.
        for (std::size_t i = 0; i < low.size(); ++i) {
            insert.addBindValue(low[i]);
            insert.addBindValue(static_cast<int>(std::lround(sum[i] / n)));
            insert.addBindValue(high[i]);
        }
        if (!writer.Exec(insert)) {
            return false;
        }
        ++made->minuteRows;
    }
    return true;
}

bool WriteRaw(Writer& writer, int source, qint64 from, qint64 to, SynthesisedYear* made) {
    QSqlQuery insert;
    if (!writer.Prepare(insert, QStringLiteral("INSERT INTO measurement (t, source, settings, "
                                               "registers) VALUES (?, ?, ?, ?)"))) {
        return false;
    }
    // Yields 43,200 rows a day, so one batch holds a little over a day of raw samples.
    for (qint64 t = from; t < to; t += kSampleMs) {
        insert.addBindValue(t);
        insert.addBindValue(source);
        insert.addBindValue(0x0F);
        insert.addBindValue(history::RegistersBlob(RegistersAt(t)));
        if (!writer.Exec(insert)) {
            return false;
        }
        ++made->rawRows;
    }
    return true;
}

bool WriteCellsAndEvents(Writer& writer, int source, qint64 from, qint64 to) {
    QSqlQuery cells;
    QSqlQuery event;
    if (!writer.Prepare(cells, QStringLiteral("INSERT INTO cells (t, source, grp, cell_count, "
                                              "volts) VALUES (?, ?, ?, 18, ?)")) ||
        !writer.Prepare(event, QStringLiteral("INSERT INTO event (t, source, kind, detail) "
                                              "VALUES (?, ?, ?, ?)"))) {
        return false;
    }
    constexpr qint64 kQuarterHour = 15 * kMinuteMs;
    constexpr qint64 kAlarmEveryMs = 6 * 3'600'000;
    for (qint64 t = from; t < to; t += kQuarterHour) {
        for (int group : {1, 2}) {
            std::array<std::uint8_t, history::schema::kCellByteCount> volts{};
            for (std::size_t i = 0; i < volts.size(); ++i) {
                // Gives 21 to 23, shifting with cell and quarter hour: i = 1 in quarter 3 is 22 +
                // 10 % 3 - 1 = 22.
                volts[i] = static_cast<std::uint8_t>(22 + (i * 7 + t / kQuarterHour) % 3 - 1);
            }
            // Stamps the two groups 1 ms and 2 ms after the quarter hour, so their times differ.
            cells.addBindValue(t + group);
            cells.addBindValue(source);
            cells.addBindValue(group);
            cells.addBindValue(history::BytesBlob(volts));
            if (!writer.Exec(cells)) {
                return false;
            }
        }
        // Counted from the start, which may fall at any minute of the hour.
        if ((t - from) % kAlarmEveryMs == 0) {
            for (const auto& [offset, kind] : {std::pair{qint64{0}, 1}, {7 * kMinuteMs, 2}}) {
                event.addBindValue(t + offset);
                event.addBindValue(source);
                event.addBindValue(kind);
                event.addBindValue(QStringLiteral("一段控母过压"));
                if (!writer.Exec(event)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The writer's own rollup over the whole file, as it would have run while the year was
// recorded: the raw replies' closed minutes, then every closed hour.
bool Roll(const QSqlDatabase& db, qint64 nowMs, SynthesisedYear* made, QString* error) {
    history::Rollup(db).RunToEnd(nowMs);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT (SELECT count(*) FROM minute), (SELECT count(*) FROM "
                                   "hour)")) ||
        !query.next()) {
        *error = query.lastError().text();
        return false;
    }
    // Replaces the running count from WriteMinutes, since the rollup adds minute rows for the raw
    // stretch.
    made->minuteRows = query.value(0).toLongLong();
    made->hourRows = query.value(1).toLongLong();
    return made->hourRows > 0;
}

}  // namespace

bool SynthesiseYear(const QString& path, qint64 nowMs, int rawDays, AggregateLayout layout,
                    SynthesisedYear* made, QString* error) {
    history::SqliteStore store(path);
    const history::SqliteStore::OpenResult opened = store.Open();
    if (!opened.ok) {
        *error = opened.error;
        return false;
    }
    *made = SynthesisedYear{nowMs, 0, 0};
    // Integer division rounds down to a whole minute: 125,000 becomes 120,000.
    const qint64 yearFrom = (nowMs - 365 * kDayMs) / kMinuteMs * kMinuteMs;
    // Ends the minute rows and starts the raw ones, so the two neither overlap nor leave a gap.
    // With `rawDays` of 365 or more, no minute rows are written directly.
    const qint64 rawFrom = (nowMs - rawDays * kDayMs) / kMinuteMs * kMinuteMs;
    Writer writer(store.Database(), error);
    const int source = SourceId(store.Database());
    // Order matters: `&&` stops at the first failure, and the rollup runs after End. Batches
    // committed before a failure stay in the file.
    return writer.Begin() && WriteMinutes(writer, source, yearFrom, rawFrom, made) &&
           WriteRaw(writer, source, rawFrom, nowMs, made) &&
           WriteCellsAndEvents(writer, source, yearFrom, nowMs) && writer.End() &&
           (!layout.rolled || Roll(store.Database(), nowMs, made, error));
}

}  // namespace lumacor::bench
