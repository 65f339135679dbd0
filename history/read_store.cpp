#include "history/read_store.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

#include "history/central_store.h"
#include "history/postgres_connection.h"
#include "history/sqlite_store.h"

namespace lumacor::history {

namespace {

QString NewName() {
    static std::atomic<int> next{0};
    return QStringLiteral("lumacor-history-read-%1").arg(next++);
}

// The server is shared by every monitor that feeds it: a reader's connection refuses writes,
// as the file's read-only connection does.
bool ReadOnly(QSqlDatabase& db) {
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
}

// Only a schema with the record's marker is read as the record (an older layout too: the
// reads need no more than its first version had).
QString CentralProblemForReading(const QSqlDatabase& db, const StoreLocation& location) {
    const CentralStoreState state = InspectCentralStore(db, location.schema);
    switch (state.kind) {
        case CentralStoreState::Kind::kReady:
        case CentralStoreState::Kind::kOutdated:
        case CentralStoreState::Kind::kNewer:
            return {};
        case CentralStoreState::Kind::kAbsent:
            return QStringLiteral("中心历史数据库 %1 中还没有记录（模式 %2 不存在或为空）")
                .arg(location.Display(), QuotedIdentifier(location.schema));
        case CentralStoreState::Kind::kForeign:
        case CentralStoreState::Kind::kFailed:
            break;
    }
    return CentralStoreProblem(location, state);
}

}  // namespace

std::optional<ReadStore> ReadStore::Open(const StoreLocation& location, QString* error) {
    const QString name = NewName();
    QSqlDatabase db;
    if (location.IsPostgres()) {
        db = AddPostgresConnection(location, name);
    } else {
        if (!QFileInfo::exists(location.path)) {
            *error = QStringLiteral("历史记录文件 %1 不存在").arg(DisplayPath(location.path));
            return std::nullopt;
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open() || (location.IsPostgres() && !ReadOnly(db))) {
        const QString why = db.lastError().text();
        *error = location.IsPostgres() ? PostgresFailure(location, db.lastError(), true)
                                       : QStringLiteral("历史记录文件 %1 无法打开：%2")
                                             .arg(DisplayPath(location.path), why);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return std::nullopt;
    }
    if (location.IsPostgres()) {
        if (QString problem = CentralProblemForReading(db, location); !problem.isEmpty()) {
            *error = std::move(problem);
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return std::nullopt;
        }
    }
    return ReadStore(location, name, location.IsPostgres());
}

ReadStore::ReadStore(StoreLocation location, QString connectionName, bool postgres)
    : location_(std::move(location)),
      connectionName_(std::move(connectionName)),
      postgres_(postgres) {}

ReadStore::ReadStore(ReadStore&& other) noexcept
    : location_(std::move(other.location_)),
      connectionName_(std::exchange(other.connectionName_, QString())),
      postgres_(other.postgres_) {}

ReadStore& ReadStore::operator=(ReadStore&& other) noexcept {
    if (this != &other) {
        Release();
        location_ = std::move(other.location_);
        connectionName_ = std::exchange(other.connectionName_, QString());
        postgres_ = other.postgres_;
    }
    return *this;
}

ReadStore::~ReadStore() {
    Release();
}

void ReadStore::Release() {
    if (!connectionName_.isEmpty()) {
        QSqlDatabase::database(connectionName_, false).close();
        QSqlDatabase::removeDatabase(std::exchange(connectionName_, QString()));
    }
}

QSqlDatabase ReadStore::Database() const {
    return QSqlDatabase::database(connectionName_, false);
}

}  // namespace lumacor::history
