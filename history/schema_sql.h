#pragma once

#include <QString>
#include <QStringList>

// The statements that create the record's tables, for the local SQLite file and for a central
// PostgreSQL database. The tables and columns are the same in both; only the key of the raw
// tables differs (SQLite: `t` alone, the rowid; PostgreSQL: source and `t`, since many monitors
// feed one database). docs/history.md describes them.
namespace lumacor::history::schema {

enum class Dialect { kSqlite, kPostgres };

QStringList CreateStatements(Dialect dialect);
// Part of CreateStatements: the indexes by which readers find rows by time (the same in both).
QStringList ReadingIndexStatements();

// Columns later versions added: (table, column, definition). Added on opening when missing.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* definition;
};
inline constexpr AddedColumn kAddedColumns[] = {
    {"status", "settings", "INTEGER NOT NULL DEFAULT 1"},
};

// "line1_a_min, line1_a_mean, line1_a_max, …" in register order: the minute table's value
// columns.
QStringList MinuteValueColumns();

// The application id stamped in a SQLite file's header ("LMCR"): a file without it, holding
// tables, is someone else's and is never written to.
inline constexpr int kSqliteApplicationId = 0x4C4D4352;

}  // namespace lumacor::history::schema
