/*
 * Copies new rows from the local SQLite file to the PostgreSQL server on a thread of its own.
 * run() loops: it opens the local file, connects and brings the server's tables up to date, then
 * sends one batch per table, turning each row's local source id into the server's. A mark per
 * table in the local `forward` table says how far it got. A server failure goes through Lost(),
 * after which the loop drops the connection, waits and connects afresh. Both connections are
 * opened, used and closed within run(), as Qt ties a connection to its thread.
 */
#include "history/forwarder.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <array>
#include <chrono>
#include <vector>

#include "history/postgres_connection.h"
#include "history/retention.h"
#include "history/schema_sql.h"

namespace lumacor::history {

// A table as it is forwarded: its columns (t first, `source` at `sourceAt`), what the server
// does with a row it has already, and whether the newest row sent may still change (aggregates
// and counts, resent from their newest minute on) or never does (raw rows, sent once).
struct ForwardedTable {
    QString name;
    QStringList columns;
    int sourceAt;
    QString onConflict;
    bool resendNewest;
};

namespace {

// Builds the upsert clause, in which the columns outside the key take the incoming values. Key
// "source, t" with columns t, source, n gives "ON CONFLICT (source, t) DO UPDATE SET n =
// excluded.n". The key's parts must be separated by exactly a comma and one space, or the split
// misses them.
QString UpdateAll(const QString& key, const QStringList& columns) {
    QStringList sets;
    for (const QString& column : columns) {
        if (!key.split(QStringLiteral(", ")).contains(column)) {
            sets << QStringLiteral("%1 = excluded.%1").arg(column);
        }
    }
    return QStringLiteral("ON CONFLICT (%1) DO UPDATE SET %2").arg(key, sets.join(", "));
}

std::vector<ForwardedTable> Tables() {
    // The raw tables share their first three columns, which puts `source` at 2; the aggregates
    // have no clock, so theirs is at 1.
    const auto raw = [](const char* name, const char* columns) {
        return ForwardedTable{QLatin1String(name),
                              QStringLiteral("t, clock, source, %1")
                                  .arg(QLatin1String(columns))
                                  .split(QStringLiteral(", ")),
                              2, QStringLiteral("ON CONFLICT DO NOTHING"), false};
    };
    const QStringList rejects{"t", "source", "n"};
    const QStringList minute = QStringList{"t", "source", "n"} + schema::MinuteValueColumns();
    const QStringList cellsMinute{"t",         "source",     "grp",      "n",
                                  "volts_min", "volts_mean", "volts_max"};
    return {
        raw(schema::table::kMeasurement, "settings, registers"),
        raw(schema::table::kStatus, "settings, bytes"),
        raw(schema::table::kCells, "grp, cell_count, volts"),
        raw(schema::table::kEvent, "kind, detail"),
        raw(schema::table::kCommand, "kind, detail, user_name, frame"),
        {QLatin1String(schema::table::kRejects), rejects, 1,
         UpdateAll(QStringLiteral("source, t"), rejects), true},
        {QLatin1String(schema::table::kMinute), minute, 1,
         UpdateAll(QStringLiteral("source, t"), minute), true},
        {QLatin1String(schema::table::kHour), minute, 1,
         UpdateAll(QStringLiteral("source, t"), minute), true},
        {QLatin1String(schema::table::kCellsMinute), cellsMinute, 1,
         UpdateAll(QStringLiteral("source, grp, t"), cellsMinute), true},
    };
}

// The raw tables the server prunes as the local file does (their minutes arrive as
// aggregates), and how many rows a step may take.
constexpr std::array<const char*, 3> kPrunedTables = {
    schema::table::kMeasurement, schema::table::kStatus, schema::table::kCells};
// Applies per source and table. With one step every 60 s this clears up to 60 rows a second.
constexpr int kPrunedPerStep = 3600;

// Connection names are global to the process in Qt, and adding one that exists replaces it, so
// each Forwarder needs a number of its own.
int NextId() {
    static std::atomic<int> next{0};
    return next++;
}

}  // namespace

Forwarder::Forwarder(StoreLocation location, int keepDays, std::shared_ptr<RecordQueue> queue)
    : location_(std::move(location)), keepDays_(keepDays), queue_(std::move(queue)) {
    const int id = NextId();
    localName_ = QStringLiteral("lumacor-forward-local-%1").arg(id);
    serverName_ = QStringLiteral("lumacor-forward-server-%1").arg(id);
}

Forwarder::~Forwarder() {
    {
        // Set under the mutex, so that Sleep() cannot test the flag, miss the notify and wait out
        // its full time. run() looks at the flag only between rounds, so wait() lasts until the
        // current round ends.
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    wait();
}

// One wait, not a look at the stop flag every 50 ms.
void Forwarder::Sleep(int ms) {
    std::unique_lock lock(stopMutex_);
    stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool Forwarder::OpenLocal() {
    if (QSqlDatabase::contains(localName_)) {
        return true;
    }
    // Checked first because opening a missing SQLite file would create an empty one.
    if (!QFileInfo::exists(location_.path)) {
        return false;  // the writer has not made it yet
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localName_);
    db.setDatabaseName(location_.path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(localName_);
        return false;
    }
    return true;
}

void Forwarder::DropServer() {
    if (QSqlDatabase::contains(serverName_)) {
        QSqlDatabase::database(serverName_, false).close();
        QSqlDatabase::removeDatabase(serverName_);
    }
}

// Noted here; the connection itself is dropped by the loop, once no query holds it.
void Forwarder::Lost(const QString& why) {
    connected_ = false;
    // An id from a source insert that was rolled back is not valid, and the next connection may
    // meet other ids, so the map is learnt again.
    sources_.clear();
    // Both flags stay set until Connect() succeeds, so an outage with a retry every 2 s gives one
    // message and one event.
    if (!lostShown_) {
        lostShown_ = true;
        emit faultReported(
            PostgresFailure(location_, why) +
            QStringLiteral("\n记录先存于本机文件 %1，连接恢复后自动补传。").arg(location_.path));
    }
    if (!lostRecorded_) {
        lostRecorded_ = true;
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralLost, location_.Display()});
    }
}

bool Forwarder::Connect() {
    // The inner block ends `db` and `query` before DropServer() removes the connection; the error
    // text outlives them in `why`.
    QString why;
    {
        QSqlDatabase db = AddPostgresConnection(location_, serverName_);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SET client_min_messages TO warning"));
            QStringList statements = schema::CreateStatements(schema::Dialect::kPostgres);
            for (const schema::AddedColumn& added : schema::kAddedColumns) {
                statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 %3")
                                  .arg(QLatin1String(added.table), QLatin1String(added.column),
                                       QLatin1String(added.definition));
            }
            for (const QString& statement : statements) {
                if (!query.exec(statement)) {
                    why = query.lastError().text();
                    break;
                }
            }
        } else {
            why = db.lastError().text();
        }
    }
    if (!why.isEmpty()) {
        Lost(why);
        DropServer();
        return false;
    }
    connected_ = true;
    // Only a loss that was recorded gets its counterpart: a first connect that succeeds at once
    // leaves no event.
    if (lostRecorded_) {
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralRestored, location_.Display()});
    }
    lostShown_ = false;  // a later loss is a new fault
    lostRecorded_ = false;
    return true;
}

// Maps a local source id to the server's, adding the source there if it is new. The answer is
// cached, so later rows of the same source cost no query. Runs inside ForwardTable()'s
// transaction, which is rolled back on nullopt.
std::optional<int> Forwarder::ServerSource(int localSource) {
    if (const auto found = sources_.constFind(localSource); found != sources_.constEnd()) {
        return *found;
    }
    QSqlQuery local(QSqlDatabase::database(localName_, false));
    local.prepare(QStringLiteral("SELECT host, device, address FROM source WHERE id = ?"));
    local.addBindValue(localSource);
    if (!local.exec() || !local.next()) {
        return std::nullopt;
    }
    const QSqlDatabase server = QSqlDatabase::database(serverName_, false);
    QSqlQuery insert(server);
    insert.prepare(
        QStringLiteral("INSERT INTO source (host, device, address) VALUES (?, ?, ?) "
                       "ON CONFLICT DO NOTHING"));
    QSqlQuery select(server);
    select.prepare(
        QStringLiteral("SELECT id FROM source WHERE host = ? AND device = ? AND address = ?"));
    for (QSqlQuery* query : {&insert, &select}) {
        for (int i = 0; i < 3; ++i) {
            query->addBindValue(local.value(i));
        }
    }
    // The insert does nothing when the source is there already and so could not hand back its id;
    // the select finds it in both cases.
    if (!insert.exec() || !select.exec() || !select.next()) {
        return std::nullopt;
    }
    sources_.insert(localSource, select.value(0).toInt());
    return select.value(0).toInt();
}

// Sends one batch in one server transaction. False means that the server side failed and Lost()
// has been called; a failed local read returns true and leaves the mark alone, so the connection
// is kept. `more` is raised here but never lowered, so one full table is enough to skip the pause
// in run().
bool Forwarder::ForwardTable(const ForwardedTable& table, bool* more) {
    const QString& name = table.name;
    const QSqlDatabase localDb = QSqlDatabase::database(localName_, false);
    QSqlDatabase server = QSqlDatabase::database(serverName_, false);
    QSqlQuery mark(localDb);
    mark.prepare(QStringLiteral("SELECT t FROM forward WHERE tbl = ?"));
    mark.addBindValue(name);
    // No mark yet gives -1, which takes the table from its first row.
    const qint64 from = mark.exec() && mark.next() ? mark.value(0).toLongLong() : -1;
    QSqlQuery rows(localDb);
    rows.setForwardOnly(true);
    // The order matters: the last row's t becomes the mark. With >= the row at the mark goes
    // again, so a minute whose counts have grown since is updated on the server.
    rows.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE t %3 ? ORDER BY t LIMIT %4")
                     .arg(table.columns.join(", "), name,
                          table.resendNewest ? QStringLiteral(">=") : QStringLiteral(">"))
                     .arg(kRowsPerBatch));
    rows.addBindValue(from);
    if (!rows.exec()) {
        return true;  // a local hiccup (busy): tried again next round
    }
    if (!server.transaction()) {
        Lost(server.lastError().text());
        return false;
    }
    QSqlQuery insert(server);
    insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3) %4")
                       .arg(name, table.columns.join(", "),
                            QStringLiteral(", ?").repeated(table.columns.size() - 1),
                            table.onConflict));
    qint64 last = from;
    // A batch of 500 means that there may be more. The test that t moved as well keeps a resent
    // table from looping without a pause when a full batch ends at its old mark.
    int count = 0;
    while (rows.next()) {
        const std::optional<int> source = ServerSource(rows.value(table.sourceAt).toInt());
        if (!source) {
            const QString why = server.lastError().text();
            server.rollback();
            Lost(why.isEmpty() ? QStringLiteral("source") : why);
            return false;
        }
        for (int i = 0; i < table.columns.size(); ++i) {
            insert.addBindValue(i == table.sourceAt ? QVariant(*source) : rows.value(i));
        }
        if (!insert.exec()) {
            const QString why = insert.lastError().text();
            server.rollback();
            Lost(why);
            return false;
        }
        last = rows.value(0).toLongLong();
        ++count;
    }
    if (count == 0) {
        server.rollback();
        return true;
    }
    if (!server.commit()) {
        Lost(server.lastError().text());
        return false;
    }
    // Noted only after the server's commit: a crash in between means the batch goes again,
    // and the server keeps its first copy.
    QSqlQuery note(localDb);
    note.prepare(
        QStringLiteral("INSERT INTO forward (tbl, t) VALUES (?, ?) ON CONFLICT (tbl) DO UPDATE SET "
                       "t = excluded.t"));
    note.addBindValue(name);
    note.addBindValue(last);
    note.exec();
    *more = *more || (count == kRowsPerBatch && last > from);
    return true;
}

// One batch per table a round, so a long backlog in one does not hold up the others. Pruning comes
// last, when the rows just sent have filled sources_.
bool Forwarder::ForwardAll(bool* more) {
    static const std::vector<ForwardedTable> tables = Tables();
    for (const ForwardedTable& table : tables) {
        if (!ForwardTable(table, more)) {
            return false;
        }
    }
    return PruneServer();
}

// The server keeps what the local file keeps: raw rows of this monitor's sources older than
// the raw retention go (their minutes came as aggregates), minutes older than ten years go.
// A bounded step a minute.
bool Forwarder::PruneServer() {
    const TimeMs now = NowMs();
    // The map is filled as rows are forwarded. While it is empty there is nothing to prune, and
    // the minute's turn is not used up.
    if (now < nextPrune_ || sources_.isEmpty()) {
        return true;
    }
    nextPrune_ = now + kPruneEveryMs;
    // Widened before the product: 90 days are 7,776,000,000 ms, more than a 32-bit int holds.
    const TimeMs cutoff = MinuteOf(now - static_cast<TimeMs>(keepDays_) * Retention::kDayMs);
    const TimeMs aggregateCutoff = MinuteOf(now - Retention::kAggregateKeepMs);
    QSqlQuery query(QSqlDatabase::database(serverName_, false));
    for (const int source : sources_) {
        for (const char* table : kPrunedTables) {
            // PostgreSQL's DELETE has no LIMIT, so a subquery picks the bounded number of rows by
            // ctid.
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE ctid IN (SELECT ctid FROM %1 "
                                         "WHERE source = ? AND t < ? LIMIT %2)")
                              .arg(QLatin1String(table))
                              .arg(kPrunedPerStep));
            query.addBindValue(source);
            query.addBindValue(cutoff);
            if (!query.exec()) {
                // Lost() empties the map this loop walks, so the return must follow at once.
                Lost(query.lastError().text());
                return false;
            }
        }
        // Events and operations are in neither list, so this pruning leaves them on the server.
        for (const char* table : {schema::table::kMinute, schema::table::kHour,
                                  schema::table::kCellsMinute, schema::table::kRejects}) {
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE source = ? AND t < ?")
                              .arg(QLatin1String(table)));
            query.addBindValue(source);
            query.addBindValue(aggregateCutoff);
            if (!query.exec()) {
                Lost(query.lastError().text());
                return false;
            }
        }
    }
    return true;
}

void Forwarder::run() {
    while (!stop_) {
        if (!OpenLocal()) {
            Sleep(kIdleMs);
            continue;
        }
        if (!connected_ && !Connect()) {
            Sleep(kRetryMs);
            continue;
        }
        bool more = false;
        if (!ForwardAll(&more)) {
            DropServer();
            Sleep(kRetryMs);
            continue;
        }
        // With a backlog the next round starts at once.
        if (!more) {
            Sleep(kIdleMs);
        }
    }
    DropServer();
    if (QSqlDatabase::contains(localName_)) {
        QSqlDatabase::database(localName_, false).close();
        QSqlDatabase::removeDatabase(localName_);
    }
}

}  // namespace lumacor::history
