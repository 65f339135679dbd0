/*
 * Brings a central PostgreSQL store to this program's layout and reports what it changed.
 * RunCentralSetup opens a connection, inspects the store and calls SetUpCentralStore only for one
 * found absent or outdated; that one runs SetUpInTransaction inside a transaction, so that a
 * failure undoes everything. The order within is schema, search path, tables and indexes, added
 * columns, marker version, and a last inspection that must find the store ready before the commit.
 * The state inspected beforehand decides whether the schema is created and whether a version
 * change is reported.
 */
#include <QSqlQuery>
#include <QVariant>
#include <iterator>
#include <vector>

#include "history/central_catalog.h"
#include "history/central_store.h"
#include "history/postgres_connection.h"
#include "history/schema_sql.h"

// Setting the central store up, or migrating it: what --history-setup and a monitor whose role
// may both do.
namespace lumacor::history {

using namespace catalog;
using Kind = CentralStoreState::Kind;

namespace {

// A store's name for itself: made on the server, once, when its marker is made.
constexpr char kStoreName[] =
    "TEXT NOT NULL DEFAULT md5(random()::text || clock_timestamp()::text)";

// The columns a store of an earlier layout lacks and that can be added in place: the record's
// own, and the marker's.
std::vector<QString> AddMissingColumns(QSqlQuery& query, const QString& schema, QSqlError* error) {
    // The marker's own `store` column joins the list here. Its default is a volatile expression,
    // so ADD COLUMN computes a value for a marker row already there, and NOT NULL holds.
    std::vector<schema::AddedColumn> columns(std::begin(schema::kAddedColumns),
                                             std::end(schema::kAddedColumns));
    columns.push_back({kMarkerTable, "store", kStoreName});
    std::vector<QString> added;
    for (const schema::AddedColumn& column : columns) {
        // Prepared anew for each column, because the ALTER TABLE below runs on the same query
        // object and replaces the prepared statement.
        query.prepare(QStringLiteral(
            "SELECT 1 FROM information_schema.columns WHERE table_schema = ? AND table_name = ? "
            "AND column_name = ?"));
        query.addBindValue(schema);
        query.addBindValue(QLatin1String(column.table));
        query.addBindValue(QLatin1String(column.column));
        if (!query.exec()) {
            *error = query.lastError();
            return added;
        }
        // Already there, as `store` is in a marker table this setup has just created; skipping it
        // lets the setup run again on the same store.
        if (query.next()) {
            continue;
        }
        if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(Qualified(schema, QLatin1String(column.table)),
                                 QLatin1String(column.column), QLatin1String(column.definition)))) {
            *error = query.lastError();
            return added;
        }
        added.push_back(
            QStringLiteral("%1.%2").arg(QLatin1String(column.table), QLatin1String(column.column)));
    }
    return added;
}

// The statements of the setup, in the open transaction; what they did goes to `done`.
QSqlError SetUpInTransaction(const QSqlDatabase& db, const CentralStoreState& state,
                             const QString& schema, QStringList* done) {
    QSqlQuery query(db);
    const auto exec = [&query](const QString& sql) { return query.exec(sql); };
    // SET LOCAL ends with the transaction, so the connection gets its own settings back. At the
    // warning level the notices IF NOT EXISTS gives for existing tables stay out.
    if (!exec(QStringLiteral("SET LOCAL client_min_messages TO warning"))) {
        return query.lastError();
    }
    // This was read before the transaction began. If the schema has appeared since, CREATE SCHEMA
    // fails and the whole setup is rolled back.
    if (!state.schemaExists) {
        if (!exec(QStringLiteral("CREATE SCHEMA %1").arg(QuotedIdentifier(schema)))) {
            return query.lastError();
        }
        *done << QStringLiteral("created schema %1").arg(QuotedIdentifier(schema));
    }
    // The marker's statements name their table without a schema; this path makes them land in
    // `schema`, which must exist by now.
    if (!exec(QStringLiteral("SET LOCAL search_path TO %1").arg(QuotedIdentifier(schema)))) {
        return query.lastError();
    }
    QSqlError error;
    // IF NOT EXISTS does not tell whether anything was made, so the names are noted before and
    // compared afterwards.
    const QStringList before = TablesIn(db, schema, &error);
    const QStringList indexesBefore = NamesIn(db, schema, &error, Relations::kIndexes);
    QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 (identity TEXT PRIMARY KEY, version INTEGER NOT NULL, "
            "store %2)")
            .arg(QLatin1String(kMarkerTable), QLatin1String(kStoreName))};
    statements << schema::CreateStatements(schema::Dialect::kPostgres);
    for (const QString& statement : statements) {
        // The first error, from the name lists above or from a statement, stops the remaining
        // statements and is the one returned.
        if (!error.isValid() && !exec(statement)) {
            error = query.lastError();
        }
    }
    if (error.isValid()) {
        return error;
    }
    for (const QString& table : TablesIn(db, schema, &error)) {
        if (!before.contains(table)) {
            *done << QStringLiteral("created table %1").arg(Qualified(schema, table));
        }
    }
    for (const QString& index : NamesIn(db, schema, &error, Relations::kIndexes)) {
        if (!indexesBefore.contains(index) && WantedIndexes().contains(index)) {
            *done << QStringLiteral("created index %1").arg(Qualified(schema, index));
        }
    }
    for (const QString& column : AddMissingColumns(query, schema, &error)) {
        *done << QStringLiteral("added column %1").arg(column);
    }
    if (error.isValid()) {
        return error;
    }
    // A new row gets its `store` name from the column's default. For an existing row only the
    // version is overwritten, so a migrated store keeps its name.
    query.prepare(
        QStringLiteral("INSERT INTO %1 (identity, version) VALUES (?, ?) ON CONFLICT (identity) "
                       "DO UPDATE SET version = excluded.version")
            .arg(QLatin1String(kMarkerTable)));
    query.addBindValue(QLatin1String(kMarkerIdentity));
    query.addBindValue(kCentralVersion);
    if (!query.exec()) {
        return query.lastError();
    }
    // An absent store has version 0 here and is reported; a store already at version 2 that only
    // lacked a column is not.
    if (state.version != kCentralVersion) {
        *done << QStringLiteral("marked the store as version %1").arg(kCentralVersion);
    }
    // A part this setup cannot make (a column of another type, say) leaves the store as it was.
    const CentralStoreState after = InspectCentralStore(db, schema);
    // The inspection uses the same connection, so it sees the changes not yet committed. Every
    // result but kReady becomes an error, which makes the caller roll back.
    if (after.kind != Kind::kReady) {
        return after.kind == Kind::kFailed
                   ? after.error
                   : QSqlError(QString(),
                               QStringLiteral("the store still lacks %1").arg(after.missing),
                               QSqlError::StatementError);
    }
    return {};
}

}  // namespace

CentralSetup SetUpCentralStore(const QSqlDatabase& db, const CentralStoreState& state,
                               const QString& schema) {
    CentralSetup setup;
    // A QSqlDatabase copy is a handle on the same connection; transaction(), commit() and
    // rollback() need one that is not const.
    QSqlDatabase connection = db;
    if (!connection.transaction()) {
        setup.error = connection.lastError();
        return setup;
    }
    setup.error = SetUpInTransaction(connection, state, schema, &setup.done);
    // The lines gathered so far describe changes the rollback undoes, so they are dropped with it.
    if (setup.error.isValid()) {
        connection.rollback();
        setup.done.clear();
        return setup;
    }
    if (!connection.commit()) {
        setup.error = connection.lastError();
        setup.done.clear();
        return setup;
    }
    setup.ok = true;
    return setup;
}

CentralSetupRun RunCentralSetup(const StoreLocation& location) {
    static const QString kName = QStringLiteral("lumacor-history-setup");
    CentralSetupRun run;
    {
        // The handles live in this inner block so that they are gone before removeDatabase, which
        // must not be called while the connection is in use.
        QSqlDatabase db = AddPostgresConnection(location, kName);
        if (!db.open()) {
            run.lines << PostgresFailure(location, db.lastError(), true);
        } else {
            CentralStoreState state = InspectCentralStore(db, location.schema);
            QSqlError setupError;
            // A foreign or newer store and a failed check skip this branch: nothing is written,
            // and the problem text below explains why.
            if (state.kind == Kind::kAbsent || state.kind == Kind::kOutdated) {
                const CentralSetup setup = SetUpCentralStore(db, state, location.schema);
                run.lines = setup.done;
                // Inspected again after the commit, so that the result rests on what the server
                // now holds. After a failed setup the earlier state stays, since the problem text
                // needs its kind.
                state = setup.ok ? InspectCentralStore(db, location.schema) : state;
                setupError = setup.error;
            } else if (state.kind == Kind::kReady) {
                run.lines << QStringLiteral("%1: the store is set up (version %2); nothing to do")
                                 .arg(location.Display())
                                 .arg(state.version);
            }
            run.ok = state.kind == Kind::kReady;
            if (!run.ok) {
                run.lines << CentralStoreProblem(location, state, setupError);
            }
        }
    }
    QSqlDatabase::removeDatabase(kName);
    return run;
}

}  // namespace lumacor::history
