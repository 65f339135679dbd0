#include "history/forwarder.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <array>

#include "history/postgres_connection.h"
#include "history/schema_sql.h"

namespace lumacor::history {

namespace {

// The tables forwarded, with their columns after t, clock and source.
struct ForwardedTable {
    const char* name;
    const char* columns;
    int count;
};

constexpr std::array<ForwardedTable, 5> kTables = {{
    {schema::table::kMeasurement, "settings, registers", 2},
    {schema::table::kStatus, "bytes", 1},
    {schema::table::kCells, "grp, cell_count, volts", 3},
    {schema::table::kEvent, "kind, detail", 2},
    {schema::table::kCommand, "kind, detail, user_name, frame", 4},
}};

int NextId() {
    static std::atomic<int> next{0};
    return next++;
}

}  // namespace

Forwarder::Forwarder(StoreLocation location, std::shared_ptr<RecordQueue> queue)
    : location_(std::move(location)), queue_(std::move(queue)) {
    const int id = NextId();
    localName_ = QStringLiteral("lumacor-forward-local-%1").arg(id);
    serverName_ = QStringLiteral("lumacor-forward-server-%1").arg(id);
}

Forwarder::~Forwarder() {
    stop_ = true;
    wait();
}

void Forwarder::Sleep(int ms) {
    for (int slept = 0; slept < ms && !stop_; slept += 50) {
        msleep(50);
    }
}

bool Forwarder::OpenLocal() {
    if (QSqlDatabase::contains(localName_)) {
        return true;
    }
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
    sources_.clear();
    if (!lostShown_) {
        lostShown_ = true;
        emit faultReported(PostgresFailure(location_, why) +
                           QStringLiteral("\n记录先存于本机文件 %1，连接恢复后自动补传。")
                               .arg(location_.path));
    }
    if (!lostRecorded_) {
        lostRecorded_ = true;
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralLost, location_.Display()});
    }
}

bool Forwarder::Connect() {
    QString why;
    {
        QSqlDatabase db = AddPostgresConnection(location_, serverName_);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SET client_min_messages TO warning"));
            for (const QString& statement : schema::CreateStatements(schema::Dialect::kPostgres)) {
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
    if (lostRecorded_) {
        queue_->PushFromLastSource(
            EventRecord{NowMs(), EventKind::kCentralRestored, location_.Display()});
    }
    lostShown_ = false;  // a later loss is a new fault
    lostRecorded_ = false;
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
    insert.prepare(QStringLiteral("INSERT INTO source (host, device, address) VALUES (?, ?, ?) "
                                  "ON CONFLICT DO NOTHING"));
    QSqlQuery select(server);
    select.prepare(
        QStringLiteral("SELECT id FROM source WHERE host = ? AND device = ? AND address = ?"));
    for (QSqlQuery* query : {&insert, &select}) {
        for (int i = 0; i < 3; ++i) {
            query->addBindValue(local.value(i));
        }
    }
    if (!insert.exec() || !select.exec() || !select.next()) {
        return std::nullopt;
    }
    sources_.insert(localSource, select.value(0).toInt());
    return select.value(0).toInt();
}

bool Forwarder::ForwardTable(int index, bool* more) {
    const ForwardedTable& table = kTables[static_cast<std::size_t>(index)];
    const QString name = QLatin1String(table.name);
    const QSqlDatabase localDb = QSqlDatabase::database(localName_, false);
    QSqlDatabase server = QSqlDatabase::database(serverName_, false);
    QSqlQuery mark(localDb);
    mark.prepare(QStringLiteral("SELECT t FROM forward WHERE tbl = ?"));
    mark.addBindValue(name);
    const qint64 from = mark.exec() && mark.next() ? mark.value(0).toLongLong() : -1;
    QSqlQuery rows(localDb);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral("SELECT t, clock, source, %1 FROM %2 WHERE t > ? ORDER BY t LIMIT %3")
                     .arg(QLatin1String(table.columns), name)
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
    insert.prepare(QStringLiteral("INSERT INTO %1 (t, clock, source, %2) VALUES (?, ?, ?%3) "
                                  "ON CONFLICT DO NOTHING")
                       .arg(name, QLatin1String(table.columns),
                            QStringLiteral(", ?").repeated(table.count)));
    qint64 last = from;
    int count = 0;
    while (rows.next()) {
        const std::optional<int> source = ServerSource(rows.value(2).toInt());
        if (!source) {
            const QString why = server.lastError().text();
            server.rollback();
            Lost(why.isEmpty() ? QStringLiteral("source") : why);
            return false;
        }
        insert.addBindValue(rows.value(0));
        insert.addBindValue(rows.value(1));
        insert.addBindValue(*source);
        for (int i = 0; i < table.count; ++i) {
            insert.addBindValue(rows.value(3 + i));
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
    note.prepare(QStringLiteral(
        "INSERT INTO forward (tbl, t) VALUES (?, ?) ON CONFLICT (tbl) DO UPDATE SET t = excluded.t"));
    note.addBindValue(name);
    note.addBindValue(last);
    note.exec();
    *more = *more || count == kRowsPerBatch;
    return true;
}

bool Forwarder::ForwardAll(bool* more) {
    for (int i = 0; i < static_cast<int>(kTables.size()); ++i) {
        if (!ForwardTable(i, more)) {
            return false;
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
