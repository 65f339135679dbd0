#include "history/central_store.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "history/central_tables.h"
#include "history/postgres_connection.h"
#include "history/schema_sql.h"

namespace lumacor::history {

namespace {

using Kind = CentralStoreState::Kind;

QString Qualified(const QString& schema, const QString& table) {
    return QuotedIdentifier(schema) + QLatin1Char('.') + QuotedIdentifier(table);
}

CentralStoreState Failed(const QSqlError& error) {
    CentralStoreState state;
    state.kind = Kind::kFailed;
    state.error = error;
    return state;
}

enum class Relations { kTables, kIndexes };

// The tables, views and the like (or the indexes) in `schema`, by name; a failure through
// `error`.
QStringList NamesIn(const QSqlDatabase& db, const QString& schema, QSqlError* error,
                    Relations kind = Relations::kTables) {
    QSqlQuery query(db);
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

// The indexes the layout's statements make ("CREATE INDEX IF NOT EXISTS name ON …").
QStringList WantedIndexes() {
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
    std::vector<std::pair<QString, QStringList>> wanted{
        {QStringLiteral("source"), {"id", "host", "device", "address"}}};
    for (const ForwardedTable& table : ForwardedTables()) {
        wanted.emplace_back(table.name, table.columns);
    }
    wanted.emplace_back(QLatin1String(kMarkerTable), QStringList{"identity", "version", "store"});
    QSqlQuery query(db);
    for (const auto& [table, columns] : wanted) {
        if (query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE false")
                           .arg(columns.join(QStringLiteral(", ")), Qualified(schema, table)))) {
            continue;
        }
        const QString code = query.lastError().nativeErrorCode();
        if (code == QLatin1String("42P01")) {
            return QStringLiteral("表 %1").arg(table);
        }
        if (code == QLatin1String("42703")) {
            return QStringLiteral("表 %1 的列 %2")
                .arg(table, MissingColumn(db, schema, table, columns));
        }
        *error = query.lastError();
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

bool ReadPrivileges(const QSqlDatabase& db, const QString& schema, CentralStoreState* state) {
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT pg_catalog.has_table_privilege(?, 'UPDATE'), "
                       "pg_catalog.has_table_privilege(?, 'DELETE')"));
    for (const ForwardedTable& table : ForwardedTables()) {
        const QString name = Qualified(schema, table.name);
        query.addBindValue(name);
        query.addBindValue(name);
        if (!query.exec() || !query.next()) {
            state->error = query.lastError();
            return false;
        }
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
    state.schemaExists = exists.next();
    const QStringList tables = TablesIn(db, schema, &error);
    if (error.isValid()) {
        return Failed(error);
    }
    if (tables.isEmpty()) {
        state.kind = Kind::kAbsent;
        return state;
    }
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
    if (state.version > kCentralVersion) {
        state.kind = Kind::kNewer;
        return state;
    }
    const std::optional<QString> missing = MissingPart(db, schema, &error);
    if (!missing) {
        return Failed(error);
    }
    if (state.version < kCentralVersion || !missing->isEmpty()) {
        state.kind = Kind::kOutdated;
        state.missing =
            missing->isEmpty()
                ? QStringLiteral("结构版本 %1，本程序为 %2").arg(state.version).arg(kCentralVersion)
                : *missing;
        return state;
    }
    if (!ReadPrivileges(db, schema, &state)) {
        return Failed(state.error);
    }
    return state;
}

namespace {

// A store's name for itself: made on the server, once, when its marker is made.
constexpr char kStoreName[] =
    "TEXT NOT NULL DEFAULT md5(random()::text || clock_timestamp()::text)";

// The columns a store of an earlier layout lacks and that can be added in place: the record's
// own, and the marker's.
std::vector<QString> AddMissingColumns(QSqlQuery& query, const QString& schema, QSqlError* error) {
    std::vector<schema::AddedColumn> columns(std::begin(schema::kAddedColumns),
                                             std::end(schema::kAddedColumns));
    columns.push_back({kMarkerTable, "store", kStoreName});
    std::vector<QString> added;
    for (const schema::AddedColumn& column : columns) {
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
    if (!exec(QStringLiteral("SET LOCAL client_min_messages TO warning"))) {
        return query.lastError();
    }
    if (!state.schemaExists) {
        if (!exec(QStringLiteral("CREATE SCHEMA %1").arg(QuotedIdentifier(schema)))) {
            return query.lastError();
        }
        *done << QStringLiteral("created schema %1").arg(QuotedIdentifier(schema));
    }
    if (!exec(QStringLiteral("SET LOCAL search_path TO %1").arg(QuotedIdentifier(schema)))) {
        return query.lastError();
    }
    QSqlError error;
    const QStringList before = TablesIn(db, schema, &error);
    const QStringList indexesBefore = NamesIn(db, schema, &error, Relations::kIndexes);
    QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS %1 (identity TEXT PRIMARY KEY, version INTEGER NOT NULL, "
            "store %2)")
            .arg(QLatin1String(kMarkerTable), QLatin1String(kStoreName))};
    statements << schema::CreateStatements(schema::Dialect::kPostgres);
    for (const QString& statement : statements) {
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
    query.prepare(
        QStringLiteral("INSERT INTO %1 (identity, version) VALUES (?, ?) ON CONFLICT (identity) "
                       "DO UPDATE SET version = excluded.version")
            .arg(QLatin1String(kMarkerTable)));
    query.addBindValue(QLatin1String(kMarkerIdentity));
    query.addBindValue(kCentralVersion);
    if (!query.exec()) {
        return query.lastError();
    }
    if (state.version != kCentralVersion) {
        *done << QStringLiteral("marked the store as version %1").arg(kCentralVersion);
    }
    // A part this setup cannot make (a column of another type, say) leaves the store as it was.
    const CentralStoreState after = InspectCentralStore(db, schema);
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
    QSqlDatabase connection = db;
    if (!connection.transaction()) {
        setup.error = connection.lastError();
        return setup;
    }
    setup.error = SetUpInTransaction(connection, state, schema, &setup.done);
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

namespace {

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
        case Kind::kAbsent:
        case Kind::kOutdated:
            break;
    }
    const QString what = state.kind == Kind::kAbsent
                             ? QStringLiteral("尚未建立（数据库 %1 中没有模式 %2 的记录表）")
                                   .arg(location.database, QuotedIdentifier(location.schema))
                             : QStringLiteral("须迁移（缺少%1）").arg(state.missing);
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

CentralSetupRun RunCentralSetup(const StoreLocation& location) {
    static const QString kName = QStringLiteral("lumacor-history-setup");
    CentralSetupRun run;
    {
        QSqlDatabase db = AddPostgresConnection(location, kName);
        if (!db.open()) {
            run.lines << PostgresFailure(location, db.lastError(), true);
        } else {
            CentralStoreState state = InspectCentralStore(db, location.schema);
            QSqlError setupError;
            if (state.kind == Kind::kAbsent || state.kind == Kind::kOutdated) {
                const CentralSetup setup = SetUpCentralStore(db, state, location.schema);
                run.lines = setup.done;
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
