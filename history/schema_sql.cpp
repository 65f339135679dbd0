#include "history/schema_sql.h"

#include "history/history_schema.h"

namespace lumacor::history::schema {

// The order is a contract: RollMeasurements binds minimum, mean and maximum register by register
// in this sequence, so another order would put figures in the wrong columns. The rollup also picks
// its merge rule by the `_min` and `_max` endings.
QStringList MinuteValueColumns() {
    QStringList columns;
    for (const RegisterColumn& reg : kRegisterColumns) {
        for (const char* suffix : {column::kMinSuffix, column::kMeanSuffix, column::kMaxSuffix}) {
            columns << QLatin1String(reg.name) + QLatin1String(suffix);
        }
    }
    return columns;
}

namespace {

// The parts in which the two dialects differ.
struct Words {
    // Also the type of `t` in the aggregate tables: millisecond times need 64 bits, which
    // PostgreSQL's INTEGER lacks.
    QString integer;
    QString blob;
    QString rawKey;     // the key columns of a raw table
    QString rawTail;    // after the columns of a raw table
    QString keyedTail;  // after the columns of a table with a composite key
    QString sourceId;
};

Words WordsOf(Dialect dialect) {
    if (dialect == Dialect::kSqlite) {
        // Here `t` is the rowid, so two sources cannot share a key within a raw table.
        // SqliteStore::NextKey steps past a taken one: after key 1000, a clock of 1000 is stored
        // as 1001.
        return {QStringLiteral("INTEGER"),
                QStringLiteral("BLOB"),
                QStringLiteral("t INTEGER PRIMARY KEY, clock INTEGER, source INTEGER NOT NULL"),
                QString(),
                QStringLiteral(" WITHOUT ROWID"),
                QStringLiteral("id INTEGER PRIMARY KEY")};
    }
    // The raw tail opens with a comma because it follows the last column; the templates add the
    // closing bracket. PostgreSQL has no WITHOUT ROWID, so the keyed tail is empty.
    return {QStringLiteral("BIGINT"),
            QStringLiteral("BYTEA"),
            QStringLiteral("t BIGINT NOT NULL, clock BIGINT, source INTEGER NOT NULL"),
            QStringLiteral(", PRIMARY KEY (source, t)"),
            QString(),
            QStringLiteral("id SERIAL PRIMARY KEY")};
}

}  // namespace

// The indexes by which rows are found by the clock's reading: of the raw rows, those whose key
// moved past the reading (normally none, so that they cost the writer nothing); of the
// aggregates of every panel, the start of their minute or hour.
QStringList ReadingIndexStatements() {
    QStringList statements;
    for (const char* raw :
         {table::kMeasurement, table::kStatus, table::kCells, table::kEvent, table::kCommand}) {
        statements << QStringLiteral(
                          "CREATE INDEX IF NOT EXISTS %1_clock ON %1 (clock) WHERE clock IS NOT "
                          "NULL")
                          .arg(QLatin1String(raw));
    }
    for (const char* aggregate : {"minute", "hour"}) {
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1_t ON %1 (t)")
                          .arg(QLatin1String(aggregate));
    }
    return statements;
}

QStringList CreateStatements(Dialect dialect) {
    const Words w = WordsOf(dialect);
    QStringList minuteColumns;
    for (const QString& name : MinuteValueColumns()) {
        minuteColumns << name + QLatin1Char(' ') + w.integer;
    }
    const QString raw = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (") + w.rawKey;
    QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS source (%1, host TEXT NOT NULL, device TEXT "
                       "NOT NULL, address INTEGER NOT NULL, UNIQUE (host, device, address))")
            .arg(w.sourceId),
        raw.arg(QLatin1String(table::kMeasurement)) +
            QStringLiteral(", settings INTEGER NOT NULL, registers %1 NOT NULL%2)")
                .arg(w.blob, w.rawTail),
        raw.arg(QLatin1String(table::kStatus)) +
            QStringLiteral(", settings INTEGER NOT NULL, bytes %1 NOT NULL%2)")
                .arg(w.blob, w.rawTail),
        raw.arg(QLatin1String(table::kCells)) +
            QStringLiteral(", grp INTEGER NOT NULL, cell_count INTEGER NOT NULL, volts %1 NOT "
                           "NULL%2)")
                .arg(w.blob, w.rawTail),
        raw.arg(QLatin1String(table::kEvent)) +
            QStringLiteral(", kind INTEGER NOT NULL, detail TEXT NOT NULL%1)").arg(w.rawTail),
        raw.arg(QLatin1String(table::kCommand)) +
            QStringLiteral(", kind INTEGER NOT NULL, detail TEXT NOT NULL, user_name TEXT NOT "
                           "NULL, frame %1%2)")
                .arg(w.blob, w.rawTail),
        QStringLiteral("CREATE TABLE IF NOT EXISTS rejects (t %1 NOT NULL, source INTEGER NOT "
                       "NULL, n INTEGER NOT NULL, PRIMARY KEY (source, t))%2")
            .arg(w.integer, w.keyedTail),
        QStringLiteral("CREATE TABLE IF NOT EXISTS minute (t %1 NOT NULL, source INTEGER NOT "
                       "NULL, n INTEGER NOT NULL, %2, PRIMARY KEY (source, t))%3")
            .arg(w.integer, minuteColumns.join(QStringLiteral(", ")), w.keyedTail),
        // The minute rows of each closed hour summed up; an older file gains it on opening and
        // the rollup back-fills it.
        QStringLiteral("CREATE TABLE IF NOT EXISTS hour (t %1 NOT NULL, source INTEGER NOT "
                       "NULL, n INTEGER NOT NULL, %2, PRIMARY KEY (source, t))%3")
            .arg(w.integer, minuteColumns.join(QStringLiteral(", ")), w.keyedTail),
        QStringLiteral("CREATE TABLE IF NOT EXISTS cells_minute (t %1 NOT NULL, source INTEGER "
                       "NOT NULL, grp INTEGER NOT NULL, n INTEGER NOT NULL, volts_min %2 NOT "
                       "NULL, volts_mean %2 NOT NULL, volts_max %2 NOT NULL, PRIMARY KEY "
                       "(source, grp, t))%3")
            .arg(w.integer, w.blob, w.keyedTail),
    };
    statements << ReadingIndexStatements();
    if (dialect == Dialect::kSqlite) {
        // How far each table has reached the central store (local file only).
        statements << QStringLiteral(
            "CREATE TABLE IF NOT EXISTS forward (tbl TEXT PRIMARY KEY, t INTEGER NOT NULL)");
    }
    return statements;
}

}  // namespace lumacor::history::schema
