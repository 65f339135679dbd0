#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Reads of a table's oldest or newest row. In the SQLite file a raw table's key is `t` alone,
// so that row is at one end of the key. The central PostgreSQL store keys its rows by
// (source, t), one panel after another, and has no index on `t` alone: there the row is found
// panel by panel, one index lookup each, instead of by reading every row of every panel.
namespace lumacor::history {

// The store is the central PostgreSQL database (its SQL differs in a few places).
bool IsPostgres(const QSqlDatabase& db);

enum class Edge { kOldest, kNewest };

// "SELECT <columns> FROM <table> WHERE <condition> ORDER BY t LIMIT 1", oldest or newest
// first, in the store's dialect. `condition` (may be empty) names columns of `table` only and
// its values are bound in order; of rows in the same millisecond (panels on different machines)
// the one of the higher source.id is the newest. No row when the table has none.
QString EdgeRowSql(const QSqlDatabase& db, const char* table, const QStringList& columns,
                   const QString& condition, Edge edge);

}  // namespace lumacor::history
