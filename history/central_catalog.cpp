/*
 * Lists what a PostgreSQL schema holds, from the server's catalog, and takes the index names the
 * layout wants from its own CREATE statements, so that the two can be compared by name.
 */
#include "history/central_catalog.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include "history/postgres_connection.h"
#include "history/schema_sql.h"

namespace lumacor::history::catalog {

QString Qualified(const QString& schema, const QString& table) {
    return QuotedIdentifier(schema) + QLatin1Char('.') + QuotedIdentifier(table);
}

QStringList NamesIn(const QSqlDatabase& db, const QString& schema, QSqlError* error,
                    Relations kind) {
    QSqlQuery query(db);
    // Only one of two fixed lists of kinds goes into the text through arg(); the schema name is
    // bound as a value.
    query.prepare(
        QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                       "ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relkind IN (%1) ORDER "
                       "BY c.relname")
            .arg(kind == Relations::kTables ? QStringLiteral("'r', 'p', 'v', 'm', 'f'")
                                            : QStringLiteral("'i'")));
    query.addBindValue(schema);
    QStringList names;
    if (!query.exec()) {
        *error = query.lastError();
        // An empty list also means a schema with no such relations, so only `error` tells a
        // failure; it must not be null.
        return names;
    }
    while (query.next()) {
        names << query.value(0).toString();
    }
    return names;
}

QStringList TablesIn(const QSqlDatabase& db, const QString& schema, QSqlError* error) {
    return NamesIn(db, schema, error);
}

QStringList WantedIndexes() {
    // Anchored at the start, so statements that open differently, such as CREATE TABLE, are passed
    // over.
    static const QRegularExpression created(
        QStringLiteral("^CREATE INDEX IF NOT EXISTS (\\w+) ON"));
    QStringList names;
    for (const QString& statement : schema::CreateStatements(schema::Dialect::kPostgres)) {
        if (const QRegularExpressionMatch match = created.match(statement); match.hasMatch()) {
            names << match.captured(1);
        }
    }
    return names;
}

}  // namespace lumacor::history::catalog
