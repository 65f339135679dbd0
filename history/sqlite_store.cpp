#include "history/sqlite_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <atomic>

#include "history/record_blobs.h"
#include "history/schema_sql.h"
#include "history/sqlite_connection.h"
#include "history/store_location.h"

namespace lumacor::history {

namespace {

// The page size of a new file.
constexpr int kPageSize = 1024;

// SQLite's result codes that mean the file itself is damaged or not a database at all, as
// opposed to being busy, locked, read-only or on a full disk (which pass by themselves).
// The codes of faults of the file or the disk, which pass by themselves (full, read-only,
// I/O error, busy, locked, cannot open), as opposed to a record the file refuses.
bool IsStoreFault(const QSqlError& error) {
    if (error.nativeErrorCode().isEmpty()) {
        // Qt's own complaints (a statement that does not fit the table) are not the disk's;
        // only a lost connection is.
        return error.type() == QSqlError::ConnectionError;
    }
    // Extended codes carry the primary one in their low byte (SQLITE_IOERR_WRITE is 778).
    switch (error.nativeErrorCode().toInt() & 0xFF) {
        case 3:   // SQLITE_PERM
        case 5:   // SQLITE_BUSY
        case 6:   // SQLITE_LOCKED
        case 8:   // SQLITE_READONLY
        case 10:  // SQLITE_IOERR
        case 13:  // SQLITE_FULL
        case 14:  // SQLITE_CANTOPEN
            return true;
        default:
            return false;
    }
}

bool MeansDamaged(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt() & 0xFF;
    return code == 11 || code == 26;  // SQLITE_CORRUPT, SQLITE_NOTADB
}

// A text column that must not be NULL: a default-constructed QString binds as NULL.
QVariant Text(const QString& text) {
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QString NewConnectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("lumacor-history-%1").arg(next++);
}

}  // namespace

QString DisplayPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

SqliteStore::SqliteStore(QString path) : path_(std::move(path)), connection_(NewConnectionName()) {}

SqliteStore::~SqliteStore() {
    Close();
}

QSqlDatabase SqliteStore::Database() const {
    return QSqlDatabase::database(connection_, false);
}

bool SqliteStore::IsOpen() const {
    return QSqlDatabase::contains(connection_) && Database().isOpen();
}

// Statements prepared once per connection: a reply costs a bind and a step, not a parse.
QSqlQuery& SqliteStore::Prepared(const QString& sql) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        found = prepared_.emplace(sql, QSqlQuery(Database())).first;
        found->second.prepare(sql);
    }
    return found->second;
}

void SqliteStore::Close() {
    prepared_.clear();
    if (QSqlDatabase::contains(connection_)) {
        Database().close();
        QSqlDatabase::removeDatabase(connection_);
    }
    sources_.clear();
}

QString SqliteStore::Message(const QString& what) const {
    return QStringLiteral("历史记录文件 %1 %2").arg(DisplayPath(path_), what);
}

bool SqliteStore::Exec(const QString& sql, QString* why) {
    QSqlQuery query(Database());
    if (query.exec(sql)) {
        return true;
    }
    *why = query.lastError().text();
    lastError_ = query.lastError();
    return false;
}

// For the statements of every batch (BEGIN, COMMIT): a step, not a parse. One that failed is
// prepared again next time.
bool SqliteStore::ExecPrepared(const QString& sql, QString* why) {
    QSqlQuery& query = Prepared(sql);
    if (query.exec()) {
        query.finish();
        return true;
    }
    *why = query.lastError().text();
    lastError_ = query.lastError();
    prepared_.erase(sql);
    return false;
}

SqliteStore::FileVerdict SqliteStore::Inspect(QString* why) {
    const QFileInfo info(path_);
    if (!info.exists()) {
        return FileVerdict::kMissing;
    }
    if (info.size() == 0) {
        return FileVerdict::kEmpty;
    }
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("PRAGMA application_id")) || !query.next()) {
        *why = query.lastError().text();
        return MeansDamaged(query.lastError()) ? FileVerdict::kUnusable : FileVerdict::kRetry;
    }
    const int applicationId = query.value(0).toInt();
    if (applicationId != schema::kSqliteApplicationId) {
        QSqlQuery tables(Database());
        if (applicationId == 0 &&
            tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && tables.next() &&
            tables.value(0).toInt() == 0) {
            return FileVerdict::kEmpty;
        }
        *why = QStringLiteral("不是本程序的记录文件");
        return FileVerdict::kUnusable;
    }
    QSqlQuery check(Database());
    if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next()) {
        *why = check.lastError().text();
        return MeansDamaged(check.lastError()) ? FileVerdict::kUnusable : FileVerdict::kRetry;
    }
    if (check.value(0).toString() != QLatin1String("ok")) {
        *why = QStringLiteral("已损坏");
        return FileVerdict::kUnusable;
    }
    return FileVerdict::kOurs;
}

// Keeps the damaged file (and its write-ahead log) under a name that says when it was set
// aside, so that nothing is destroyed and a new file can start.
QString SqliteStore::MoveAside() {
    Close();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.%2.bad").arg(path_, stamp);
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = QStringLiteral("%1.%2-%3.bad").arg(path_, stamp).arg(n);
    }
    if (!QFile::rename(path_, target)) {
        return {};
    }
    QFile::rename(path_ + QStringLiteral("-wal"), target + QStringLiteral("-wal"));
    QFile::remove(path_ + QStringLiteral("-shm"));
    return target;
}

// Opens the connection; holds no handle to it afterwards, so Close() can remove it. False, with
// the reason in `why`, when the file cannot be opened.
bool SqliteStore::Connect(QString* why) {
    QSqlError error;
    if (!OpenSqliteConnection(connection_, path_, SqliteAccess::kReadWrite, &error)) {
        *why = error.text();
        return false;
    }
    return true;
}

// The record holds the operations record with user names: the files in the program's own data
// folder, and the folder, are the user's alone. That folder is the only one the program makes;
// a file named elsewhere must go where a folder is, and keeps the mode its owner gave it.
bool SqliteStore::PrepareFolder(QString* why) {
    const QFileInfo file(path_);
    const QString folder = file.absolutePath();
    if (!IsInDefaultStoreFolder(path_)) {
        if (!QFileInfo(folder).isDir()) {
            *why = Message(QStringLiteral("无法建立：文件夹 %1 不存在").arg(DisplayPath(folder)));
            return false;
        }
        return true;
    }
    constexpr QFile::Permissions kPrivateFolder =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
    if (!QFileInfo(folder).isDir() && !(QDir().mkpath(QFileInfo(folder).absolutePath()) &&
                                        QDir().mkdir(folder, kPrivateFolder))) {
        *why = Message(QStringLiteral("无法建立：无法创建文件夹 %1").arg(DisplayPath(folder)));
        return false;
    }
#ifdef Q_OS_UNIX
    // A folder and file of an earlier version were readable by every local account.
    QFile::setPermissions(folder, kPrivateFolder);
    QFile(path_).open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path_ + suffix)) {
            QFile::setPermissions(path_ + suffix, kPrivateFile);
        }
    }
#endif
    return true;
}

SqliteStore::OpenResult SqliteStore::Open() {
    OpenResult result;
    Close();
    if (!PrepareFolder(&result.error)) {
        return result;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (QString failed; !Connect(&failed)) {
            result.error = Message(QStringLiteral("无法打开：") + failed);
            Close();
            return result;
        }
        QString why;
        const FileVerdict verdict = Inspect(&why);
        if (verdict == FileVerdict::kUnusable && attempt == 0) {
            result.movedAside = MoveAside();
            if (result.movedAside.isEmpty()) {
                result.error = Message(QStringLiteral("%1，且无法改名移开").arg(why));
                return result;
            }
            continue;
        }
        if (verdict == FileVerdict::kRetry || verdict == FileVerdict::kUnusable ||
            !PrepareWhenFree(&why)) {
            result.error = Message(QStringLiteral("无法写入：") + why);
            Close();
            return result;
        }
        result.ok = true;
        return result;
    }
    return result;
}

// A file of an earlier version gains the columns added since (SQLite has no ADD COLUMN IF NOT
// EXISTS).
bool SqliteStore::AddColumnIfMissing(const schema::AddedColumn& added, QString* why) {
    QSqlQuery columns(Database());
    if (!columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(added.table)))) {
        *why = columns.lastError().text();
        return false;
    }
    while (columns.next()) {
        if (columns.value(1).toString() == QLatin1String(added.column)) {
            return true;
        }
    }
    return Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                    .arg(QLatin1String(added.table), QLatin1String(added.column),
                         QLatin1String(added.definition)),
                why);
}

// Two monitors started together on a new file both set it up. Turning it to WAL needs the file
// to itself and does not wait for a lock as other statements do, so a set-up that met the
// other's is tried again for as long as any statement would wait.
bool SqliteStore::PrepareWhenFree(QString* why) {
    constexpr int kPauseMs = 10;
    for (int waited = 0;; waited += kPauseMs) {
        lastError_ = QSqlError();
        if (Prepare(why)) {
            return true;
        }
        const int code = lastError_.nativeErrorCode().toInt() & 0xFF;
        if ((code != 5 && code != 6) ||
            waited >= kSqliteBusyTimeoutMs) {  // SQLITE_BUSY, SQLITE_LOCKED
            return false;
        }
        QThread::msleep(kPauseMs);
    }
}

bool SqliteStore::Prepare(QString* why) {
    // WAL: readers (the trend windows, a second monitor) never block the writer, and a commit
    // survives the process being killed. NORMAL sync is durable across a crash of the process.
    // A new file gives back what pruning frees, a small step at a time (Retention); a file
    // made without it keeps reusing its free pages instead (only VACUUM, which rewrites the
    // whole file, could change that).
    // Small pages: each commit of a reply or two rewrites a page of each table it touches, and
    // a 1 KiB page writes a third of what a 4 KiB one does for the same reads
    // (BENCHMARKS.md). Like auto-vacuum, it takes effect only in a new file.
    if (!Exec(QStringLiteral("PRAGMA page_size=%1").arg(kPageSize), why) ||
        !Exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), why) ||
        !Exec(QStringLiteral("PRAGMA journal_mode=WAL"), why) ||
        !Exec(QStringLiteral("PRAGMA synchronous=NORMAL"), why)) {
        return false;
    }
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE"), why)) {
        return false;
    }
    bool ok =
        Exec(QStringLiteral("PRAGMA application_id=%1").arg(schema::kSqliteApplicationId), why) &&
        Exec(QStringLiteral("PRAGMA user_version=%1").arg(schema::kVersion), why);
    for (const QString& statement : schema::CreateStatements(schema::Dialect::kSqlite)) {
        ok = ok && Exec(statement, why);
    }
    for (const schema::AddedColumn& added : schema::kAddedColumns) {
        ok = ok && AddColumnIfMissing(added, why);
    }
    // The writers' journals: how far each one's records are in the file (RecordJournal).
    ok = ok && Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS journal_progress (name TEXT "
                                   "PRIMARY KEY, seq INTEGER NOT NULL)"),
                    why);
    ok = ok && Exec(QStringLiteral("INSERT OR REPLACE INTO meta VALUES ('schema', '%1')")
                        .arg(schema::kVersion),
                    why);
    if (!ok) {
        QString ignored;
        Exec(QStringLiteral("ROLLBACK"), &ignored);
        return false;
    }
    return Exec(QStringLiteral("COMMIT"), why);
}

std::optional<int> SqliteStore::SourceId(const SourceKey& key, QString* why) {
    const QString name = key.host + QLatin1Char('\n') + key.device + QLatin1Char('\n') +
                         QString::number(key.address);
    if (const auto found = sources_.constFind(name); found != sources_.constEnd()) {
        return *found;
    }
    QSqlQuery insert(Database());
    insert.prepare(
        QStringLiteral("INSERT OR IGNORE INTO source (host, device, address) VALUES (?, ?, ?)"));
    insert.addBindValue(Text(key.host));
    insert.addBindValue(Text(key.device));
    insert.addBindValue(key.address);
    QSqlQuery select(Database());
    select.prepare(
        QStringLiteral("SELECT id FROM source WHERE host = ? AND device = ? AND address = ?"));
    select.addBindValue(Text(key.host));
    select.addBindValue(Text(key.device));
    select.addBindValue(key.address);
    if (!insert.exec() || !select.exec() || !select.next()) {
        lastError_ = insert.lastError().isValid() ? insert.lastError() : select.lastError();
        *why = lastError_.isValid() ? lastError_.text() : QStringLiteral("source");
        return std::nullopt;
    }
    const int id = select.value(0).toInt();
    sources_.insert(name, id);
    return id;
}

TimeMs SqliteStore::NextKey(const char* table, TimeMs clock, QString* why) {
    const QString name = QLatin1String(table);
    auto last = lastKey_.find(name);
    if (last == lastKey_.end()) {
        const QString sql = QStringLiteral("SELECT max(t) FROM %1").arg(name);
        QSqlQuery& query = Prepared(sql);
        if (!query.exec() || !query.next()) {
            *why = query.lastError().text();
            lastError_ = query.lastError();
            prepared_.erase(sql);
            return -1;
        }
        const QVariant newest = query.value(0);
        query.finish();
        last = lastKey_.insert(name, newest.isNull() ? -1 : newest.toLongLong());
    }
    *last = std::max(clock, *last + 1);
    return *last;
}

namespace {

// Binds t and clock (NULL when the key is the clock's own reading) and the source.
void BindKey(QSqlQuery& query, TimeMs key, TimeMs clock, int source) {
    query.addBindValue(key);
    query.addBindValue(key == clock ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(clock));
    query.addBindValue(source);
}

// The insert of a raw table; each is built once (function statics at the call sites).
QString InsertSql(const char* table, const QString& columns, int values) {
    const QStringList marks(values + 3, QStringLiteral("?"));
    return QStringLiteral("INSERT INTO %1 (t, clock, source, %2) VALUES (%3)")
        .arg(QLatin1String(table), columns, marks.join(QLatin1Char(',')));
}

}  // namespace

bool SqliteStore::WriteOne(const QueuedRecord& queued, int source, QString* why) {
    QSqlQuery* prepared = nullptr;
    const auto key = [&](const char* table, TimeMs clock) {
        const TimeMs t = NextKey(table, clock, why);
        BindKey(*prepared, t, clock, source);
        return t >= 0;
    };
    bool ok = true;
    if (const auto* m = std::get_if<MeasurementRecord>(&queued.record)) {
        static const QString kSql =
            InsertSql(schema::table::kMeasurement, QStringLiteral("settings, registers"), 2);
        prepared = &Prepared(kSql);
        ok = key(schema::table::kMeasurement, m->time);
        prepared->addBindValue(PackedSettings(m->settings));
        prepared->addBindValue(RegistersBlob(m->registers));
    } else if (const auto* s = std::get_if<StatusRecord>(&queued.record)) {
        static const QString kSql =
            InsertSql(schema::table::kStatus, QStringLiteral("settings, bytes"), 2);
        prepared = &Prepared(kSql);
        ok = key(schema::table::kStatus, s->time);
        prepared->addBindValue(PackedSettings(s->settings));  // which alarm table the bytes follow
        prepared->addBindValue(BytesBlob(s->stateBytes));
    } else if (const auto* c = std::get_if<CellsRecord>(&queued.record)) {
        static const QString kSql =
            InsertSql(schema::table::kCells, QStringLiteral("grp, cell_count, volts"), 3);
        prepared = &Prepared(kSql);
        ok = key(schema::table::kCells, c->time);
        prepared->addBindValue(c->group);
        prepared->addBindValue(c->cellCount);
        prepared->addBindValue(BytesBlob(c->cells));
    } else if (const auto* e = std::get_if<EventRecord>(&queued.record)) {
        static const QString kSql =
            InsertSql(schema::table::kEvent, QStringLiteral("kind, detail"), 2);
        prepared = &Prepared(kSql);
        ok = key(schema::table::kEvent, e->time);
        prepared->addBindValue(static_cast<int>(e->kind));
        prepared->addBindValue(Text(e->detail));
    } else if (const auto* o = std::get_if<OperationRecord>(&queued.record)) {
        static const QString kSql =
            InsertSql(schema::table::kCommand, QStringLiteral("kind, detail, user_name, frame"), 4);
        prepared = &Prepared(kSql);
        ok = key(schema::table::kCommand, o->time);
        prepared->addBindValue(static_cast<int>(o->kind));
        prepared->addBindValue(Text(o->detail));
        prepared->addBindValue(Text(o->user));
        prepared->addBindValue(o->frame.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray))
                                                  : QVariant(o->frame));
    } else if (const auto* r = std::get_if<RejectedReply>(&queued.record)) {
        prepared =
            &Prepared(QStringLiteral("INSERT INTO rejects (t, source, n) VALUES (?, ?, 1) "
                                     "ON CONFLICT (source, t) DO UPDATE SET n = n + 1"));
        prepared->addBindValue(r->time - r->time % 60000);
        prepared->addBindValue(source);
    }
    if (!ok || prepared == nullptr) {
        return false;
    }
    if (!prepared->exec()) {
        *why = prepared->lastError().text();
        lastError_ = prepared->lastError();
        return false;
    }
    return true;
}

std::optional<SqliteStore::WriteError> SqliteStore::Write(std::span<const QueuedRecord> batch,
                                                          const JournalMark* mark) {
    QString why;
    if (!IsOpen()) {
        return WriteError{Message(QStringLiteral("未打开")), true};
    }
    if (!ExecPrepared(QStringLiteral("BEGIN IMMEDIATE"), &why)) {
        return WriteError{Message(QStringLiteral("无法写入：") + why), true};
    }
    lastKey_.clear();
    lastError_ = QSqlError();
    const auto fail = [&] {
        const bool storeFault = !lastError_.isValid() || IsStoreFault(lastError_);
        QString ignored;
        Exec(QStringLiteral("ROLLBACK"), &ignored);
        sources_.clear();  // ids made in the rolled-back transaction are gone
        return WriteError{Message(QStringLiteral("无法写入：") + why), storeFault};
    };
    // The records of a batch mostly share one source object: its id is looked up once.
    const SourceKey* lastKey = nullptr;
    std::optional<int> source;
    for (const QueuedRecord& queued : batch) {
        if (queued.source.get() != lastKey) {
            source = SourceId(*queued.source, &why);
            lastKey = source ? queued.source.get() : nullptr;
        }
        if (!source || !WriteOne(queued, *source, &why)) {
            return fail();
        }
    }
    if (mark != nullptr && !NoteProgress(*mark, &why)) {
        return fail();
    }
    if (!ExecPrepared(QStringLiteral("COMMIT"), &why)) {
        return fail();
    }
    return std::nullopt;
}

bool SqliteStore::NoteProgress(const JournalMark& mark, QString* why) {
    QSqlQuery& note = Prepared(
        QStringLiteral("INSERT OR REPLACE INTO journal_progress (name, seq) VALUES (?, ?)"));
    note.addBindValue(mark.journal);
    note.addBindValue(static_cast<qint64>(mark.seq));
    if (!note.exec()) {
        *why = note.lastError().text();
        lastError_ = note.lastError();
        return false;
    }
    return true;
}

std::optional<std::uint64_t> SqliteStore::JournalProgress(const QString& journal) {
    QSqlQuery query(Database());
    query.prepare(QStringLiteral("SELECT seq FROM journal_progress WHERE name = ?"));
    query.addBindValue(journal);
    if (!query.exec()) {
        return std::nullopt;
    }
    return query.next() ? static_cast<std::uint64_t>(query.value(0).toLongLong()) : 0;
}

QStringList SqliteStore::NotedJournals() {
    QSqlQuery query(Database());
    QStringList names;
    if (query.exec(QStringLiteral("SELECT name FROM journal_progress"))) {
        while (query.next()) {
            names << query.value(0).toString();
        }
    }
    return names;
}

void SqliteStore::ForgetJournal(const QString& journal) {
    QSqlQuery query(Database());
    query.prepare(QStringLiteral("DELETE FROM journal_progress WHERE name = ?"));
    query.addBindValue(journal);
    query.exec();
}

std::optional<TimeMs> SqliteStore::NewestReading() {
    std::optional<TimeMs> newest;
    for (const char* table :
         {schema::table::kMeasurement, schema::table::kStatus, schema::table::kCells,
          schema::table::kEvent, schema::table::kCommand}) {
        QSqlQuery query(Database());
        if (query.exec(QStringLiteral("SELECT coalesce(clock, t) FROM %1 ORDER BY t DESC LIMIT 1")
                           .arg(QLatin1String(table))) &&
            query.next()) {
            newest =
                std::max(newest.value_or(query.value(0).toLongLong()), query.value(0).toLongLong());
        }
    }
    return newest;
}

bool SqliteStore::IntegrityOk() {
    QSqlQuery query(Database());
    return query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next() &&
           query.value(0).toString() == QLatin1String("ok");
}

}  // namespace lumacor::history
