#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

// What the central store's check and its setup both read of the server's catalog.
namespace lumacor::history::catalog {

// "schema"."table", both quoted.
QString Qualified(const QString& schema, const QString& table);

enum class Relations { kTables, kIndexes };

// The tables, views and the like (or the indexes) in `schema`, by name; a failure through
// `error`.
QStringList NamesIn(const QSqlDatabase& db, const QString& schema, QSqlError* error,
                    Relations kind = Relations::kTables);
QStringList TablesIn(const QSqlDatabase& db, const QString& schema, QSqlError* error);

// The indexes the layout's statements make ("CREATE INDEX IF NOT EXISTS name ON …").
QStringList WantedIndexes();

}  // namespace lumacor::history::catalog
