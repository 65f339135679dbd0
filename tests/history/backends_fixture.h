#pragma once

#include <QBuffer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "history/cell_query.h"
#include "history/csv_export.h"
#include "history/event_query.h"
#include "history/forwarder.h"
#include "history/postgres_connection.h"
#include "history/read_store.h"
#include "history/trend_query.h"
#include "postgres_server.h"
#include "read_fixture.h"

// The synthetic history in the stores the windows read: the first monitors' SQLite file, and
// what the forwarder made of it on a PostgreSQL server of the test's own ("record"); and a
// second database ("fleet") fed by two monitors on two machines, each with a file of its own
// (the first one's is a copy of the file above): many panels, one server. Plus the readings
// as lines, so that a difference between two stores shows where it is.
namespace lumacor::history::test {

class RecordedStores {
  public:
    // `Prepare` waits for these tables only, the rolled-up ones included; a table missing here
    // could still be incomplete when the tests begin.
    static constexpr const char* kTables[] = {"measurement", "status",       "cells",
                                              "event",       "command",      "rejects",
                                              "minute",      "cells_minute", "hour"};

    // Forwarders go first, then the connections, then the server they talk to. Left to member
    // order, `dir_` would be removed while the stores still had its files open.
    ~RecordedStores() {
        forwarders_.clear();
        file.reset();
        server.reset();
        otherFile.reset();
        fleet.reset();
        postgres.Stop();
    }

    // Starts the server, writes the files and forwards them; the error, if any.
    QString Prepare() {
        if (const QString started = postgres.Start(); !started.isEmpty()) {
            return started + postgres.Log();
        }
        qputenv("PGPASSFILE", postgres.PassFile().toLocal8Bit());
        history = std::make_unique<SyntheticHistory>(NowMs());
        const QString path = dir_.filePath(QStringLiteral("history.sqlite"));
        const QString copy = dir_.filePath(QStringLiteral("fleet-first.sqlite"));
        const QString otherPath = dir_.filePath(QStringLiteral("other.sqlite"));
        {
            SqliteStore first(path);
            SqliteStore other(otherPath);
            if (!first.Open().ok || !other.Open().ok) {
                return QStringLiteral("cannot create the files");
            }
            history->WriteTo(first);
            history->WriteOtherPanelTo(other);
        }
        if (!QFile::copy(path, copy)) {
            return QStringLiteral("cannot copy the file");
        }
        fileLocation.path = path;
        serverLocation = *ParseStoreLocation(postgres.Url(), path).location;
        StoreLocation otherLocation;
        otherLocation.path = otherPath;
        StoreLocation fleetLocation = serverLocation;
        fleetLocation.database = QStringLiteral("fleet");
        QString error;
        if (!(file = ReadStore::Open(fileLocation, &error)) ||
            !(otherFile = ReadStore::Open(otherLocation, &error)) ||
            !(error = CreateDatabase(fleetLocation.database)).isEmpty()) {
            return error;
        }
        // The files' rows reach the servers as they do from a running monitor; the first
        // forwarder to connect sets the store up, and a reader opens it once it is there.
        Forward(path, serverLocation, 90);
        Forward(copy, fleetLocation, 90);
        Forward(otherPath, fleetLocation, SyntheticHistory::kOtherKeepDays);
        const bool arrived = QTest::qWaitFor(
            [&] {
                QString notYet;
                server = server ? std::move(server) : ReadStore::Open(serverLocation, &notYet);
                fleet = fleet ? std::move(fleet) : ReadStore::Open(fleetLocation, &notYet);
                return server && fleet && Holds(*server, {&*file}) &&
                       Holds(*fleet, {&*file, &*otherFile});
            },
            60000);
        forwarders_.clear();
        return arrived ? QString() : QStringLiteral("the forwarders did not bring every row");
    }

    // The source.id a store gave the monitor on `device`: the server numbers its sources as
    // they first arrive, not as the file does.
    static std::optional<int> SourceOf(const ReadStore& store, const QString& device) {
        QSqlQuery query(store.Database());
        query.prepare(QStringLiteral("SELECT id FROM source WHERE device = ?"));
        query.addBindValue(device);
        // A failed query and an unknown device both give nullopt.
        if (!query.exec() || !query.next()) {
            return std::nullopt;
        }
        return query.value(0).toInt();
    }

    static qint64 Count(const QSqlDatabase& db, const char* table) {
        QSqlQuery query(db);
        // A table name cannot be a bound value, so it is put into the text. The -1 keeps a failed
        // query apart from an empty table's 0.
        if (!query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))) ||
            !query.next()) {
            return -1;
        }
        return query.value(0).toLongLong();
    }

    // The trend of `device` (every panel when empty), as the trend window asks for it.
    static std::optional<TrendResult> Trend(const ReadStore& store, const QString& device,
                                            qint64 from, qint64 to,
                                            const std::vector<SeriesKey>& series) {
        TrendRequest request;
        request.fromMs = from;
        request.toMs = to;
        request.columns = 1000;
        request.series = series;
        if (!device.isEmpty()) {
            request.source = SourceOf(store, device);
            // An unknown device ends here; with the source left unset, the request would cover
            // every panel instead.
            if (!request.source) {
                qWarning() << "no source" << device;
                return std::nullopt;
            }
        }
        QString error;
        std::optional<TrendResult> result = QueryTrend(store.Database(), request, &error);
        if (!result) {
            qWarning() << store.Location().Display() << error;
        }
        return result;
    }

    static QByteArray Csv(const ReadStore& store, ExportKind kind, const ExportRange& range) {
        QByteArray csv;
        QBuffer out(&csv);
        out.open(QIODevice::WriteOnly);
        if (QString error; !ExportCsv(store, kind, range, out, &error)) {
            qWarning() << error;
            return "failed";
        }
        return csv;
    }

    PostgresServer postgres;
    std::unique_ptr<SyntheticHistory> history;
    StoreLocation fileLocation;
    StoreLocation serverLocation;
    // These four stay empty until `Prepare` opens them, so a test may dereference them only after
    // it returned an empty string.
    std::optional<ReadStore> file;
    std::optional<ReadStore> server;
    std::optional<ReadStore> otherFile;
    std::optional<ReadStore> fleet;

  private:
    QString CreateDatabase(const QString& name) {
        QString error;
        {
            // The connection goes to the database that already exists, since PostgreSQL creates a
            // new one only from within a session. Connection and query live in this block because
            // Qt wants both gone before `removeDatabase`.
            QSqlDatabase admin = AddPostgresConnection(serverLocation, QStringLiteral("admin"));
            QSqlQuery create(admin);
            if (!admin.open() || !create.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) {
                error = admin.lastError().text() + create.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        return error;
    }

    // Forwards the file at `path` to the server of `location` as a monitor keeping `keepDays`
    // of raw rows does.
    void Forward(const QString& path, StoreLocation location, int keepDays) {
        // `location` is a copy, so the caller can use one server location for several files, as
        // the fleet does.
        location.path = path;
        // Each forwarder gets a new queue into which this class puts nothing, so the rows have to
        // come from the file.
        forwarders_.push_back(
            std::make_unique<Forwarder>(location, keepDays, std::make_shared<RecordQueue>()));
        forwarders_.back()->start();
    }

    // The server holds every row of the files.
    static bool Holds(const ReadStore& server, const std::vector<const ReadStore*>& files) {
        for (const char* table : kTables) {
            qint64 rows = 0;
            for (const ReadStore* file : files) {
                // Counts are added up over the files: 3 rows in one and 2 in the other require 5
                // on the server. Only numbers are compared here, not contents.
                rows += Count(file->Database(), table);
            }
            if (Count(server.Database(), table) != rows) {
                return false;
            }
        }
        return true;
    }

    // Declared before the forwarders, so the folder outlives them.
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

// Seventeen significant digits tell any two different doubles apart: 0.1 reads
// 0.10000000000000001, so even a difference in the last bit shows up in a line.
inline QString Number(double value) {
    return QString::number(value, 'g', 17);
}

inline QStringList Lines(const TrendResult& result) {
    QStringList lines{QStringLiteral("from %1 to %2 bucket %3 source %4")
                          .arg(result.fromMs)
                          .arg(result.toMs)
                          .arg(result.bucketMs)
                          .arg(static_cast<int>(result.source))};
    for (const TrendSeries& series : result.series) {
        // The name gets a line of its own, so a series without buckets still appears.
        lines << SeriesName(series.key);
        for (const TrendBucket& b : series.buckets) {
            lines << QStringLiteral("%1..%2 %3 %4 %5 n=%6")
                         .arg(b.firstMs)
                         .arg(b.lastMs)
                         .arg(Number(b.min), Number(b.mean), Number(b.max))
                         .arg(b.count);
        }
    }
    return lines;
}

inline QStringList Lines(const std::vector<LogEntry>& entries) {
    QStringList lines;
    for (const LogEntry& e : entries) {
        // The kind is written both as text and as a number, so two kinds that share a text still
        // differ. The detail is filled in last, so a percent sign followed by a digit in it is not
        // taken for a placeholder.
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(e.timeMs)
                     .arg(LogKindText(e.origin, e.kind))
                     .arg(e.kind)
                     .arg(e.detail);
    }
    return lines;
}

// No active condition gives an empty list, without a header line.
inline QStringList Lines(const std::vector<ActiveCondition>& active) {
    QStringList lines;
    for (const ActiveCondition& c : active) {
        lines << QStringLiteral("%1 %2 %3")
                     .arg(c.sinceMs)
                     .arg(static_cast<int>(c.kind))
                     .arg(c.detail);
    }
    return lines;
}

inline QStringList Lines(const std::optional<CellSummary>& summary) {
    if (!summary) {
        // A missing summary thus differs from one that exists but has no voltages.
        return {QStringLiteral("none")};
    }
    QStringList lines{QStringLiteral("%1 group %2 mean %3 high %4 low %5")
                          .arg(summary->timeMs)
                          .arg(summary->group)
                          .arg(Number(summary->mean))
                          .arg(summary->highest)
                          .arg(summary->lowest)};
    // One line for each voltage, in stored order, so a difference points to its cell.
    for (const double v : summary->volts) {
        lines << Number(v);
    }
    return lines;
}

}  // namespace lumacor::history::test
