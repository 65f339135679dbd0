/*
 * Decides whether a schema holds this program's store and words the problem for the operator when
 * it cannot be used. InspectCentralStore goes from cheap proof to detail: schema, tables, marker
 * row, version, then MissingPart for tables, columns and indexes, and last ReadPrivileges; the
 * first step that settles the kind ends the check. CentralStoreProblem turns the resulting state,
 * with the error of a setup that was tried, into text. The inspection only reads, so it can run
 * both before a setup and inside its transaction.
 */
#include "history/central_store.h"

#include <QSqlQuery>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "history/central_catalog.h"
#include "history/central_tables.h"
#include "history/postgres_connection.h"

namespace lumacor::history {

using namespace catalog;

namespace {

using Kind = CentralStoreState::Kind;

// Starts from a fresh state, so that nothing read before the error, such as the version, is passed
// on with kFailed.
CentralStoreState Failed(const QSqlError& error) {
    CentralStoreState state;
    state.kind = Kind::kFailed;
    state.error = error;
    return state;
}

// The first of `columns` that `table` lacks.
QString MissingColumn(const QSqlDatabase& db, const QString& schema, const QString& table,
                      const QStringList& columns) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = ? AND "
        "table_name = ?"));
    query.addBindValue(schema);
    query.addBindValue(table);
    QStringList present;
    if (query.exec()) {
        while (query.next()) {
            present << query.value(0).toString();
        }
    }
    // Goes by the order of `columns`, so of several missing columns the first one wanted is named.
    for (const QString& column : columns) {
        if (!present.contains(column)) {
            return column;
        }
    }
    return QString();
}

// Every column the forwarder writes, table by table: a missing one is named.
std::optional<QString> MissingPart(const QSqlDatabase& db, const QString& schema,
                                   QSqlError* error) {
    // `source` and the marker are not among ForwardedTables, so their columns are listed here by
    // hand.
    std::vector<std::pair<QString, QStringList>> wanted{
        {QStringLiteral("source"), {"id", "host", "device", "address"}}};
    for (const ForwardedTable& table : ForwardedTables()) {
        wanted.emplace_back(table.name, table.columns);
    }
    wanted.emplace_back(QLatin1String(kMarkerTable), QStringList{"identity", "version", "store"});
    QSqlQuery query(db);
    for (const auto& [table, columns] : wanted) {
        // WHERE false returns no rows, yet the server must still resolve each name and check the
        // right to read, so one cheap statement tests a whole table.
        if (query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE false")
                           .arg(columns.join(QStringLiteral(", ")), Qualified(schema, table)))) {
            continue;
        }
        const QString code = query.lastError().nativeErrorCode();
        // PostgreSQL's code for an undefined table; 42703 below is the one for an undefined
        // column. Other errors, a denied SELECT for instance, say nothing about the layout and end
        // the check.
        if (code == QLatin1String("42P01")) {
            return QStringLiteral("表 %1").arg(table);
        }
        if (code == QLatin1String("42703")) {
            return QStringLiteral("表 %1 的列 %2")
                .arg(table, MissingColumn(db, schema, table, columns));
        }
        *error = query.lastError();
        // Three results are told apart: nullopt means the check failed and `error` says why, an
        // empty string means nothing is missing, and other text names the missing part.
        return std::nullopt;
    }
    // An index a later layout added (readers find rows by the clock's reading through them).
    const QStringList indexes = NamesIn(db, schema, error, Relations::kIndexes);
    if (error->isValid()) {
        return std::nullopt;
    }
    for (const QString& index : WantedIndexes()) {
        if (!indexes.contains(index)) {
            return QStringLiteral("索引 %1").arg(index);
        }
    }
    return QString();
}

// Fills the two privilege sets of `state`; on failure the error is left in `state` too, where the
// caller picks it up.
bool ReadPrivileges(const QSqlDatabase& db, const QString& schema, CentralStoreState* state) {
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT pg_catalog.has_table_privilege(?, 'UPDATE'), "
                       "pg_catalog.has_table_privilege(?, 'DELETE')"));
    for (const ForwardedTable& table : ForwardedTables()) {
        const QString name = Qualified(schema, table.name);
        // The name is bound twice, once for each placeholder. The statement is prepared once, and
        // binding starts over at the first placeholder after each exec.
        query.addBindValue(name);
        query.addBindValue(name);
        if (!query.exec() || !query.next()) {
            state->error = query.lastError();
            return false;
        }
        // The sets hold the bare table name as in ForwardedTable, not the qualified one the server
        // was asked about.
        if (query.value(0).toBool()) {
            state->updatable.insert(table.name);
        }
        if (query.value(1).toBool()) {
            state->deletable.insert(table.name);
        }
    }
    return true;
}

}  // namespace

// 42501 is PostgreSQL's code for insufficient privilege.
bool IsPermissionDenied(const QSqlError& error) {
    return error.nativeErrorCode() == QLatin1String("42501");
}

CentralStoreState InspectCentralStore(const QSqlDatabase& db, const QString& schema) {
    QSqlError error;
    QSqlQuery exists(db);
    exists.prepare(QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?"));
    exists.addBindValue(schema);
    if (!exists.exec()) {
        return Failed(exists.lastError());
    }
    CentralStoreState state;
    // Kept apart from the kind, because an existing schema without tables is kAbsent as well, and
    // the setup must then not create it again.
    state.schemaExists = exists.next();
    const QStringList tables = TablesIn(db, schema, &error);
    if (error.isValid()) {
        return Failed(error);
    }
    if (tables.isEmpty()) {
        state.kind = Kind::kAbsent;
        return state;
    }
    // Tables without a marker prove nothing about their owner, so the schema counts as foreign,
    // and the first table is named to the operator.
    if (!tables.contains(QLatin1String(kMarkerTable))) {
        state.kind = Kind::kForeign;
        state.table = tables.front();
        return state;
    }
    // Every column, by name: a marker of the first layout has no `store`.
    QSqlQuery marker(db);
    if (!marker.exec(QStringLiteral("SELECT * FROM %1")
                         .arg(Qualified(schema, QLatin1String(kMarkerTable))))) {
        return Failed(marker.lastError());
    }
    // Foreign until proven otherwise: a marker table that is empty or holds only other identities
    // leaves the loop with this kind.
    state.kind = Kind::kForeign;
    state.table = QLatin1String(kMarkerTable);
    while (marker.next()) {
        if (marker.value(QStringLiteral("identity")).toString() == QLatin1String(kMarkerIdentity)) {
            state.kind = Kind::kReady;
            state.version = marker.value(QStringLiteral("version")).toInt();
            state.store = marker.value(QStringLiteral("store")).toString();
        }
    }
    if (state.kind == Kind::kForeign) {
        return state;
    }
    state.table.clear();
    // Tested before the parts are looked at, since a newer layout may lack what this one expects
    // and must not be taken for outdated.
    if (state.version > kCentralVersion) {
        state.kind = Kind::kNewer;
        return state;
    }
    const std::optional<QString> missing = MissingPart(db, schema, &error);
    if (!missing) {
        return Failed(error);
    }
    // A store at the current version is outdated too when a part is missing. The missing part
    // takes precedence in the text; the version numbers, 1 against 2 for example, are given only
    // when all parts are there.
    if (state.version < kCentralVersion || !missing->isEmpty()) {
        state.kind = Kind::kOutdated;
        state.missing =
            missing->isEmpty()
                ? QStringLiteral("结构版本 %1，本程序为 %2").arg(state.version).arg(kCentralVersion)
                : *missing;
        return state;
    }
    // Only a store that is otherwise ready gets this far, so in the other kinds the privilege sets
    // stay empty.
    if (!ReadPrivileges(db, schema, &state)) {
        return Failed(state.error);
    }
    return state;
}

namespace {

// Brings its own line break, so that callers can append it whether or not the server said
// anything.
QString WordsLine(const QSqlError& error) {
    const QString words = ServerWords(error);
    return words.isEmpty() ? QString() : QStringLiteral("\n服务器的答复：") + words;
}

}  // namespace

QString CentralStoreProblem(const StoreLocation& location, const CentralStoreState& state,
                            const QSqlError& setupError) {
    const QString store = location.Display();
    switch (state.kind) {
        case Kind::kReady:
            return {};
        case Kind::kFailed:
            return PostgresFailure(location, state.error, false);
        case Kind::kForeign:
            return QStringLiteral(
                       "数据库 %1 中的表 %2 不能证明属于本程序的记录（模式 %3 "
                       "中没有本程序的标记），"
                       "本程序不写入、不清理、不改动它。请在地址后用 ?schema=名称 另选一个模式，"
                       "或由数据库管理员腾出模式 %3。")
                .arg(location.database, Qualified(location.schema, state.table),
                     QuotedIdentifier(location.schema));
        case Kind::kNewer:
            return QStringLiteral(
                       "中心历史数据库 %1 由更新版本的 lumacor 建立（结构版本 %2，本程序为 %3），"
                       "本程序不写入它；请升级本机的 lumacor。")
                .arg(store)
                .arg(state.version)
                .arg(kCentralVersion);
        // Both kinds call for a setup and share the text below; they differ only in `what`.
        case Kind::kAbsent:
        case Kind::kOutdated:
            break;
    }
    const QString what = state.kind == Kind::kAbsent
                             ? QStringLiteral("尚未建立（数据库 %1 中没有模式 %2 的记录表）")
                                   .arg(location.database, QuotedIdentifier(location.schema))
                             : QStringLiteral("须迁移（缺少%1）").arg(state.missing);
    // The role lacks the right to create or alter, so the text names the command and the database
    // and schema an administrator needs for it.
    if (IsPermissionDenied(setupError)) {
        return QStringLiteral(
                   "中心历史数据库 %1 %2，用户 %3 无权建表或改表：须由数据库管理员运行 "
                   "lumacor --history-setup（以可在数据库 %4 中建立模式 %5 的用户）。")
                   .arg(store, what, location.user, location.database,
                        QuotedIdentifier(location.schema)) +
               WordsLine(setupError);
    }
    return QStringLiteral("中心历史数据库 %1 %2，建立失败：%3。")
               .arg(store, what, FailureReason(setupError, false)) +
           WordsLine(setupError);
}

}  // namespace lumacor::history
