/*
 * Builds the one list of tables and columns that the central store is fed and checked by, and the
 * conflict clause for rows sent again. Tables() makes the list, ForwardedTables() shares it, and
 * UpdateAll() works from one entry's key and columns.
 */
#include "history/central_tables.h"

#include "history/history_schema.h"
#include "history/schema_sql.h"

namespace lumacor::history {

// Needs a table with a key, whose parts are separated by exactly a comma and a space. For the
// rejects table, with key "source, t" and columns t, source, n, only n is left to set: ON CONFLICT
// (source, t) DO UPDATE SET n = excluded.n.
QString UpdateAll(const ForwardedTable& table) {
    const QStringList key = table.key.split(QStringLiteral(", "));
    QStringList sets;
    for (const QString& column : table.columns) {
        if (!key.contains(column)) {
            sets << QStringLiteral("%1 = excluded.%1").arg(column);
        }
    }
    return QStringLiteral("ON CONFLICT (%1) DO UPDATE SET %2").arg(table.key, sets.join(", "));
}

namespace {

std::vector<ForwardedTable> Tables() {
    // Raw tables start with t, clock, source, which puts `source` at index 2; the aggregates have
    // no clock, so theirs is at 1.
    const auto raw = [](const char* name, const char* columns) {
        return ForwardedTable{QLatin1String(name),
                              QStringLiteral("t, clock, source, %1")
                                  .arg(QLatin1String(columns))
                                  .split(QStringLiteral(", ")),
                              2, QString(), false};
    };
    const QStringList rejects{"t", "source", "n"};
    const QStringList minute = QStringList{"t", "source", "n"} + schema::MinuteValueColumns();
    const QStringList cellsMinute{"t",         "source",     "grp",      "n",
                                  "volts_min", "volts_mean", "volts_max"};
    return {
        raw(schema::table::kMeasurement, "settings, registers"),
        raw(schema::table::kStatus, "settings, bytes"),
        raw(schema::table::kCells, "grp, cell_count, volts"),
        raw(schema::table::kEvent, "kind, detail"),
        raw(schema::table::kCommand, "kind, detail, user_name, frame"),
        {QLatin1String(schema::table::kRejects), rejects, 1, QStringLiteral("source, t"), true},
        {QLatin1String(schema::table::kMinute), minute, 1, QStringLiteral("source, t"), true},
        {QLatin1String(schema::table::kHour), minute, 1, QStringLiteral("source, t"), true},
        {QLatin1String(schema::table::kCellsMinute), cellsMinute, 1,
         QStringLiteral("source, grp, t"), true},
    };
}

}  // namespace

const std::vector<ForwardedTable>& ForwardedTables() {
    // Built at the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<ForwardedTable> tables = Tables();
    return tables;
}

}  // namespace lumacor::history
