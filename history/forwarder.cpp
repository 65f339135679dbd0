#include "history/forwarder.h"

#include <QDeadlineTimer>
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

#include "history/central_tables.h"
#include "history/postgres_connection.h"
#include "history/retention.h"
#include "history/schema_sql.h"
#include "history/sqlite_connection.h"

namespace lumacor::history {

namespace {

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

Forwarder::Forwarder(StoreLocation location, int keepDays, std::shared_ptr<RecordQueue> queue,
                     CentralRetry retry)
    : location_(std::move(location)), keepDays_(keepDays), retry_(retry), queue_(std::move(queue)) {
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

bool Forwarder::Finish(int boundMs) {
    {
        std::lock_guard lock(stopMutex_);
        drainUntil_ = NowMs() + boundMs;
    }
    stopped_.notify_all();
    // The loop looks at the bound between batches; a batch under way ends first.
    constexpr int kSlackMs = 300;
    return wait(QDeadlineTimer(boundMs + kSlackMs));
}

namespace {

struct LetGoForwarders {
    std::mutex mutex;
    std::vector<std::unique_ptr<Forwarder>> held;
    // At exit: a thread that still hangs on its server is given a second, then left to the end
    // of the process (deleting a running thread would abort it).
    ~LetGoForwarders() {
        Forwarder::ReapLetGo(1000);
        for (std::unique_ptr<Forwarder>& forwarder : held) {
            static_cast<void>(forwarder.release());
        }
    }
};

LetGoForwarders& LetGoList() {
    static LetGoForwarders list;
    return list;
}

}  // namespace

void Forwarder::LetGo(std::unique_ptr<Forwarder> forwarder) {
    LetGoForwarders& list = LetGoList();
    std::lock_guard lock(list.mutex);
    list.held.push_back(std::move(forwarder));
}

int Forwarder::ReapLetGo(int ms) {
    LetGoForwarders& list = LetGoList();
    std::lock_guard lock(list.mutex);
    const QDeadlineTimer deadline(ms);
    std::erase_if(list.held, [&deadline](const std::unique_ptr<Forwarder>& forwarder) {
        return forwarder->wait(deadline);
    });
    return static_cast<int>(list.held.size());
}

bool Forwarder::Draining() const {
    return drainUntil_.load() != 0;
}

// One wait, not a look at the stop flag every 50 ms.
void Forwarder::Sleep(int ms) {
    std::unique_lock lock(stopMutex_);
    stopped_.wait_for(lock, std::chrono::milliseconds(ms),
                      [this] { return stop_.load() || Draining(); });
}

int Forwarder::RetryDelay() const {
    return RetryDelayMs(retry_, failingSince_ == 0 ? 0 : NowMs() - failingSince_);
}

bool Forwarder::OpenLocal() {
    if (QSqlDatabase::contains(localName_)) {
        return true;
    }
    if (!QFileInfo::exists(location_.path)) {
        return false;  // the writer has not made it yet
    }
    return OpenSqliteConnection(localName_, location_.path, SqliteAccess::kReadWrite);
}

void Forwarder::DropServer() {
    if (QSqlDatabase::contains(serverName_)) {
        QSqlDatabase::database(serverName_, false).close();
        QSqlDatabase::removeDatabase(serverName_);
    }
}

// Noted here; the connection itself is dropped by the loop, once no query holds it.
void Forwarder::Fail(const QString& text) {
    connected_ = false;
    sources_.clear();
    if (failingSince_ == 0) {
        failingSince_ = NowMs();
    }
    const QString shown =
        text +
        QStringLiteral("\n记录先存于本机文件 %1，中心库恢复后自动补传。").arg(location_.path);
    if (faultShown_.Report(shown)) {
        emit centralFault(shown);
    }
    if (outageRecorded_.Report()) {
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralLost, location_.Display()});
    }
}

void Forwarder::Lost(const QSqlError& error) {
    Fail(PostgresFailure(location_, error, false));
}

void Forwarder::Restored() {
    if (outageRecorded_.Pass()) {
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralRestored, location_.Display()});
    }
    if (faultShown_.Pass()) {  // a later fault is a new one
        emit centralRestored(QStringLiteral("中心库已恢复：%1，本机文件中的记录正在补传。")
                                 .arg(location_.Display()));
    }
    failingSince_ = 0;
}

// The store's marker is looked at before anything is written; a store to be set up or
// migrated is, in one transaction, when the role may (otherwise the text says who must).
bool Forwarder::Connect() {
    QString problem;
    {
        QSqlDatabase db = AddPostgresConnection(location_, serverName_, StatementLimit::kBounded);
        if (!db.open()) {
            problem = PostgresFailure(location_, db.lastError(), true);
        } else {
            CentralStoreState state = InspectCentralStore(db, location_.schema);
            QSqlError setupError;
            if (state.kind == CentralStoreState::Kind::kAbsent ||
                state.kind == CentralStoreState::Kind::kOutdated) {
                const CentralSetup setup = SetUpCentralStore(db, state, location_.schema);
                state = setup.ok ? InspectCentralStore(db, location_.schema) : state;
                setupError = setup.error;
            }
            problem = CentralStoreProblem(location_, state, setupError);
            store_ = state;
        }
    }
    if (!problem.isEmpty()) {
        Fail(problem);
        DropServer();
        return false;
    }
    connected_ = true;
    Restored();
    return true;
}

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
    if (!insert.exec()) {
        Lost(insert.lastError());
        return std::nullopt;
    }
    if (!select.exec() || !select.next()) {
        Lost(select.lastError());
        return std::nullopt;
    }
    sources_.insert(localSource, select.value(0).toInt());
    return select.value(0).toInt();
}

bool Forwarder::ForwardTable(const ForwardedTable& table, bool* more) {
    const QString& name = table.name;
    const QSqlDatabase localDb = QSqlDatabase::database(localName_, false);
    QSqlDatabase server = QSqlDatabase::database(serverName_, false);
    // How far this table has reached this store: a store set up anew, or another one, gets
    // everything the file holds.
    const QString markKey = name + QLatin1Char('@') + store_.store;
    QSqlQuery mark(localDb);
    mark.prepare(QStringLiteral("SELECT t FROM forward WHERE tbl = ?"));
    mark.addBindValue(markKey);
    const qint64 from = mark.exec() && mark.next() ? mark.value(0).toLongLong() : -1;
    // A role that may not update gets each aggregate once, when it can no longer change.
    const bool replace = table.resendNewest && store_.updatable.contains(name);
    const bool settledOnly = table.resendNewest && !replace;
    QSqlQuery rows(localDb);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE t %3 ?%4 ORDER BY t LIMIT %5")
                     .arg(table.columns.join(", "), name,
                          replace ? QStringLiteral(">=") : QStringLiteral(">"),
                          settledOnly ? QStringLiteral(" AND t < ?") : QString())
                     .arg(kRowsPerBatch));
    rows.addBindValue(from);
    if (settledOnly) {
        rows.addBindValue(MinuteOf(NowMs()) - kSettleMs);
    }
    if (!rows.exec()) {
        return true;  // a local hiccup (busy): tried again next round
    }
    if (!server.transaction()) {
        Lost(server.lastError());
        return false;
    }
    QSqlQuery insert(server);
    insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3) %4")
                       .arg(name, table.columns.join(", "),
                            QStringLiteral(", ?").repeated(table.columns.size() - 1),
                            replace ? UpdateAll(table) : QStringLiteral("ON CONFLICT DO NOTHING")));
    qint64 last = from;
    int count = 0;
    while (rows.next()) {
        const std::optional<int> source = ServerSource(rows.value(table.sourceAt).toInt());
        if (!source) {  // reported by ServerSource()
            server.rollback();
            return false;
        }
        for (int i = 0; i < table.columns.size(); ++i) {
            insert.addBindValue(i == table.sourceAt ? QVariant(*source) : rows.value(i));
        }
        if (!insert.exec()) {
            const QSqlError error = insert.lastError();
            server.rollback();
            Lost(error);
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
        Lost(server.lastError());
        return false;
    }
    // Noted only after the server's commit: a crash in between means the batch goes again,
    // and the server keeps its first copy.
    QSqlQuery note(localDb);
    note.prepare(
        QStringLiteral("INSERT INTO forward (tbl, t) VALUES (?, ?) ON CONFLICT (tbl) DO UPDATE SET "
                       "t = excluded.t"));
    note.addBindValue(markKey);
    note.addBindValue(last);
    note.exec();
    *more = *more || (count == kRowsPerBatch && last > from);
    return true;
}

bool Forwarder::ForwardAll(bool* more) {
    for (const ForwardedTable& table : ForwardedTables()) {
        if (!ForwardTable(table, more)) {
            return false;
        }
    }
    return PruneServer();
}

// The server keeps what the local file keeps: raw rows of this monitor's sources older than
// the raw retention go (their minutes came as aggregates), minutes older than ten years go.
// A bounded step a minute, of the tables the role may delete from (a role that may only
// insert leaves the server's retention to the store's owner).
bool Forwarder::PruneServer() {
    const TimeMs now = NowMs();
    if (now < nextPrune_ || sources_.isEmpty() || Draining()) {
        return true;
    }
    nextPrune_ = now + kPruneEveryMs;
    const TimeMs cutoff = MinuteOf(now - static_cast<TimeMs>(keepDays_) * Retention::kDayMs);
    const TimeMs aggregateCutoff = MinuteOf(now - Retention::kAggregateKeepMs);
    QSqlQuery query(QSqlDatabase::database(serverName_, false));
    for (const int source : sources_) {
        for (const char* table : kPrunedTables) {
            if (!store_.deletable.contains(QLatin1String(table))) {
                continue;
            }
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE ctid IN (SELECT ctid FROM %1 "
                                         "WHERE source = ? AND t < ? LIMIT %2)")
                              .arg(QLatin1String(table))
                              .arg(kPrunedPerStep));
            query.addBindValue(source);
            query.addBindValue(cutoff);
            if (!query.exec()) {
                Lost(query.lastError());
                return false;
            }
        }
        for (const char* table : {schema::table::kMinute, schema::table::kHour,
                                  schema::table::kCellsMinute, schema::table::kRejects}) {
            if (!store_.deletable.contains(QLatin1String(table))) {
                continue;
            }
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE source = ? AND t < ?")
                              .arg(QLatin1String(table)));
            query.addBindValue(source);
            query.addBindValue(aggregateCutoff);
            if (!query.exec()) {
                Lost(query.lastError());
                return false;
            }
        }
    }
    return true;
}

// Once Finish() has been called, every wait is skipped and the first round with nothing left
// to send (or a failure, or the bound) ends the thread.
void Forwarder::run() {
    while (!stop_ && !(Draining() && NowMs() >= drainUntil_.load())) {
        const bool draining = Draining();
        if (!OpenLocal()) {
            if (draining) {
                break;
            }
            Sleep(kIdleMs);
            continue;
        }
        if (!connected_ && !Connect()) {
            if (draining) {
                break;
            }
            Sleep(RetryDelay());
            continue;
        }
        bool more = false;
        if (!ForwardAll(&more)) {
            DropServer();
            if (draining) {
                break;
            }
            Sleep(RetryDelay());
            continue;
        }
        if (!more) {
            if (draining) {
                break;
            }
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
