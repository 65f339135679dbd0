#include "history/read_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <atomic>

#include "history/central_store.h"
#include "history/postgres_connection.h"
#include "history/schema_sql.h"
#include "history/sqlite_connection.h"
#include "history/sqlite_store.h"

namespace lumacor::history {

namespace {

QString NewName() {
    // Qt replaces an existing connection when a name is added again, so names must differ across
    // threads too.
    static std::atomic<int> next{0};
    return QStringLiteral("lumacor-history-read-%1").arg(next++);
}

// The server is shared by every monitor that feeds it: a reader's connection refuses writes,
// as the file's read-only connection does.
bool ReadOnly(QSqlDatabase& db) {
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
}

QString FileMessage(const QString& path, const QString& what) {
    return QStringLiteral("历史记录文件 %1 %2").arg(DisplayPath(path), what);
}

// How a file is opened. kShared follows a running writer through the file's shared memory
// index; it needs that index to exist or to be creatable beside the file. kImmutable reads the
// file alone, without any lock or index: only for a file nobody can be writing, whose
// write-ahead log is absent or empty (an immutable open would not see what a log holds).
enum class OpenMode { kShared, kImmutable };

QString DatabaseName(const QString& path, OpenMode mode) {
    if (mode == OpenMode::kShared) {
        return path;
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    url.setQuery(QStringLiteral("immutable=1"));
    return url.toString(QUrl::FullyEncoded);
}

// The first read, where SQLite opens the file for real: a file it cannot read fails here, not
// at open(). Returns the error, if any.
std::optional<QSqlError> Probe(const QSqlDatabase& db) {
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next()) {
        return std::nullopt;
    }
    return query.lastError();
}

bool MeansNotADatabase(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt() & 0xFF;
    return code == 11 || code == 26;  // SQLITE_CORRUPT, SQLITE_NOTADB
}

// Whether the file holds a record of this program; false, with one sentence in `why`, for an
// empty one (a zero-byte file, or a database without tables) or someone else's.
bool HoldsRecord(const QSqlDatabase& db, const QString& path, QString* why) {
    QSqlQuery id(db);
    QSqlQuery tables(db);
    if (!id.exec(QStringLiteral("PRAGMA application_id")) || !id.next() ||
        !tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")) ||
        !tables.next()) {
        *why = FileMessage(path, QStringLiteral("无法读取：") + id.lastError().text());
        return false;
    }
    if (tables.value(0).toInt() == 0) {
        *why = FileMessage(path, QStringLiteral("是空文件，其中没有任何记录。"));
        return false;
    }
    if (id.value(0).toInt() != schema::kSqliteApplicationId) {
        *why = FileMessage(path, QStringLiteral("不是本程序的历史记录文件。"));
        return false;
    }
    return true;
}

bool HasLogContent(const QString& path) {
    return QFileInfo(path + QStringLiteral("-wal")).size() > 0;
}

// Only a schema with the record's marker is read as the record (an older layout too: the
// reads need no more than its first version had). False, with the reason in `why`, otherwise.
bool CentralReadable(const QSqlDatabase& db, const StoreLocation& location, QString* why) {
    const CentralStoreState state = InspectCentralStore(db, location.schema);
    switch (state.kind) {
        case CentralStoreState::Kind::kReady:
        case CentralStoreState::Kind::kOutdated:
        case CentralStoreState::Kind::kNewer:
            return true;
        case CentralStoreState::Kind::kAbsent:
            *why = QStringLiteral("中心历史数据库 %1 中还没有记录（模式 %2 不存在或为空）")
                       .arg(location.Display(), QuotedIdentifier(location.schema));
            return false;
        case CentralStoreState::Kind::kForeign:
        case CentralStoreState::Kind::kFailed:
            break;
    }
    *why = CentralStoreProblem(location, state);
    return false;
}

}  // namespace

// Opens `path` read-only in `mode` as connection `name`; on failure removes the connection.
std::optional<QSqlError> ReadStore::OpenFile(const QString& name, const QString& path, int mode) {
    const bool shared = static_cast<OpenMode>(mode) == OpenMode::kShared;
    QSqlError openError;
    if (!OpenSqliteConnection(name, DatabaseName(path, static_cast<OpenMode>(mode)),
                              shared ? SqliteAccess::kReadOnly : SqliteAccess::kReadOnlyUri,
                              &openError)) {
        return openError;
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    const std::optional<QSqlError> failed = Probe(db);
    if (failed) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    return failed;
}

// A reader never needs to write: a file it may not write (an archive on a read-only mount, in
// a folder of someone else's, or made read-only) is opened without the shared index it cannot
// create, and one whose log holds pages is read from a private copy of the two, so that every
// row the file holds is seen.
std::optional<ReadStore> ReadStore::OpenSqlite(const StoreLocation& location, QString* error) {
    const QString& path = location.path;
    if (!QFileInfo::exists(path)) {
        *error = FileMessage(path, QStringLiteral("不存在"));
        return std::nullopt;
    }
    if (QFileInfo(path).size() == 0) {
        *error = FileMessage(path, QStringLiteral("是空文件，其中没有任何记录。"));
        return std::nullopt;
    }
    const QString name = NewName();
    ReadStore store(location, name, false);
    // A shared open of a file the reader may not write would leave an index of the reader's
    // beside someone else's file; without an index there, no writer is at work on it.
    std::optional<QSqlError> failed;
    if (QFileInfo(path).isWritable() || QFileInfo::exists(path + QStringLiteral("-shm"))) {
        failed = OpenFile(name, path, static_cast<int>(OpenMode::kShared));
    } else {
        failed = QSqlError(QStringLiteral("read-only"), {}, QSqlError::ConnectionError);
    }
    if (failed && !MeansNotADatabase(*failed)) {
        if (!HasLogContent(path)) {
            failed = OpenFile(name, path, static_cast<int>(OpenMode::kImmutable));
        } else if (auto copy = CopyWithLog(path)) {
            store.copy_ = std::move(copy);
            failed = OpenFile(name, store.copy_->filePath(QFileInfo(path).fileName()),
                              static_cast<int>(OpenMode::kShared));
        }
    }
    if (failed) {
        store.connectionName_.clear();  // OpenFile removed it
        *error = MeansNotADatabase(*failed)
                     ? FileMessage(path, QStringLiteral("已损坏或不是数据库文件。"))
                     : FileMessage(path, QStringLiteral("无法打开：") + failed->text());
        return std::nullopt;
    }
    if (!HoldsRecord(store.Database(), path, error)) {
        return std::nullopt;
    }
    return store;
}

// The file and its log, copied into a folder of the reader's own.
std::shared_ptr<QTemporaryDir> ReadStore::CopyWithLog(const QString& path) {
    auto folder = std::make_shared<QTemporaryDir>();
    const QString target = folder->filePath(QFileInfo(path).fileName());
    if (!folder->isValid() || !QFile::copy(path, target) ||
        !QFile::copy(path + QStringLiteral("-wal"), target + QStringLiteral("-wal"))) {
        return nullptr;
    }
    // A copy keeps the mode of the file it was copied from; the copy's reader must be able to
    // add its index.
    for (const QString& file : {target, target + QStringLiteral("-wal")}) {
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
    return folder;
}

std::optional<ReadStore> ReadStore::Open(const StoreLocation& location, QString* error) {
    if (!location.IsPostgres()) {
        return OpenSqlite(location, error);
    }
    const QString name = NewName();
    QSqlDatabase db = AddPostgresConnection(location, name);
    if (!db.open() || !ReadOnly(db)) {
        *error = PostgresFailure(location, db.lastError(), true);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return std::nullopt;
    }
    if (!CentralReadable(db, location, error)) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return std::nullopt;
    }
    return ReadStore(location, name, true);
}

ReadStore::ReadStore(StoreLocation location, QString connectionName, bool postgres)
    : location_(std::move(location)),
      connectionName_(std::move(connectionName)),
      postgres_(postgres) {}

ReadStore::ReadStore(ReadStore&& other) noexcept
    : location_(std::move(other.location_)),
      connectionName_(std::exchange(other.connectionName_, QString())),
      postgres_(other.postgres_),
      copy_(std::move(other.copy_)) {}

ReadStore& ReadStore::operator=(ReadStore&& other) noexcept {
    if (this != &other) {
        Release();
        location_ = std::move(other.location_);
        connectionName_ = std::exchange(other.connectionName_, QString());
        postgres_ = other.postgres_;
        copy_ = std::move(other.copy_);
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
    copy_.reset();  // after the connection that reads it
}

// Handles from here, and queries made on them, should be gone before this object is destroyed or
// assigned to.
QSqlDatabase ReadStore::Database() const {
    return QSqlDatabase::database(connectionName_, false);
}

}  // namespace lumacor::history
