#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "history/cell_query.h"
#include "history/csv_export.h"
#include "history/event_query.h"
#include "history/forwarder.h"
#include "history/postgres_connection.h"
#include "history/read_store.h"
#include "history/trend_query.h"
#include "postgres_server.h"
#include "read_fixture.h"
#include "windows/cell_bars.h"
#include "windows/cell_chart_window.h"
#include "windows/event_log_model.h"
#include "windows/event_log_window.h"
#include "windows/record_windows.h"
#include "windows/trend_window.h"

// The windows read the record through the same queries whether it is the local SQLite file or
// the central PostgreSQL database. The same history is recorded into a file and forwarded to a
// server of the test's own, as a monitor does; every read the windows and the export make must
// then give the same answer from both.
using namespace lumacor;
using namespace lumacor::history;
using lumacor::history::test::kDayMs;
using lumacor::history::test::kHourMs;
using lumacor::history::test::kMinuteMs;
using lumacor::history::test::PostgresServer;
using lumacor::history::test::SyntheticHistory;

Q_DECLARE_METATYPE(std::vector<lumacor::history::SeriesKey>)

namespace {

enum class Backend { kFile, kServer };

const char* const kTables[] = {"measurement", "status", "cells",        "event", "command",
                               "rejects",     "minute", "cells_minute", "hour"};

QString Number(double value) {
    return QString::number(value, 'g', 17);
}

// A trend result as lines, so that a difference shows where it is.
QStringList Lines(const TrendResult& result) {
    QStringList lines{QStringLiteral("from %1 to %2 bucket %3 source %4")
                          .arg(result.fromMs)
                          .arg(result.toMs)
                          .arg(result.bucketMs)
                          .arg(static_cast<int>(result.source))};
    for (const TrendSeries& series : result.series) {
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

QStringList Lines(const std::vector<LogEntry>& entries) {
    QStringList lines;
    for (const LogEntry& e : entries) {
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(e.timeMs)
                     .arg(LogKindText(e.origin, e.kind))
                     .arg(e.kind)
                     .arg(e.detail);
    }
    return lines;
}

QStringList Lines(const std::vector<ActiveCondition>& active) {
    QStringList lines;
    for (const ActiveCondition& c : active) {
        lines << QStringLiteral("%1 %2 %3")
                     .arg(c.sinceMs)
                     .arg(static_cast<int>(c.kind))
                     .arg(c.detail);
    }
    return lines;
}

QStringList Lines(const std::optional<CellSummary>& summary) {
    if (!summary) {
        return {QStringLiteral("none")};
    }
    QStringList lines{QStringLiteral("%1 group %2 mean %3 high %4 low %5")
                          .arg(summary->timeMs)
                          .arg(summary->group)
                          .arg(Number(summary->mean))
                          .arg(summary->highest)
                          .arg(summary->lowest)};
    for (const double v : summary->volts) {
        lines << Number(v);
    }
    return lines;
}

}  // namespace

class TestHistoryReadBackends : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void aggregatesReachTheServer();
    void serverIsReadOnlyForReaders();
    void trendsAnswerAlike_data();
    void trendsAnswerAlike();
    void newestReplyAlike();
    void logAnswersAlike_data();
    void logAnswersAlike();
    void activeConditionsAlike();
    void lastCellsAlike();
    void exportAlike_data();
    void exportAlike();
    void windowsShowTheRecord_data();
    void windowsShowTheRecord();
    void panelsOfOneServerAnswerAsTheirFiles_data();
    void panelsOfOneServerAnswerAsTheirFiles();
    void exportOfManyPanelsKeepsEachOnesMinutes();
    void logOfManyPanels();
    void viewerOpensOnADatabaseUrl();
    void viewerRefusesAPasswordInTheUrl();

  private:
    const ReadStore& Store(Backend backend) const {
        return backend == Backend::kFile ? *file_ : *server_;
    }
    StoreLocation Location(Backend backend) const {
        return backend == Backend::kFile ? fileLocation_ : serverLocation_;
    }
    // The source.id a back end gave the monitor on `device`: the server numbers its sources
    // as they first arrive, not as the file does.
    static std::optional<int> SourceOf(const ReadStore& store, const QString& device);
    static qint64 Count(const QSqlDatabase& db, const char* table);
    std::optional<TrendResult> Trend(Backend backend, const QString& device, qint64 from, qint64 to,
                                     const std::vector<SeriesKey>& series);
    static std::optional<TrendResult> Trend(const ReadStore& store, const QString& device,
                                            qint64 from, qint64 to,
                                            const std::vector<SeriesKey>& series);
    static QByteArray Csv(const ReadStore& store, ExportKind kind, const ExportRange& range);
    // Starts forwarding the file at `path` to the server of `location` as a monitor keeping
    // `keepDays` of raw rows does.
    void Forward(const QString& path, StoreLocation location, int keepDays);

    QTemporaryDir dir_;
    PostgresServer postgres_;
    std::unique_ptr<SyntheticHistory> history_;
    StoreLocation fileLocation_;
    StoreLocation serverLocation_;
    std::optional<ReadStore> file_;
    std::optional<ReadStore> server_;
    // A second database fed by two monitors on two machines, each with a file of its own (the
    // first monitor's is a copy of the file above): many panels, one server.
    std::optional<ReadStore> otherFile_;
    std::optional<ReadStore> fleet_;
    std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

void TestHistoryReadBackends::initTestCase() {
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    const QString started = postgres_.Start();
    QVERIFY2(started.isEmpty(), qPrintable(started + postgres_.Log()));
    qputenv("PGPASSFILE", postgres_.PassFile().toLocal8Bit());

    history_ = std::make_unique<SyntheticHistory>(NowMs());
    const QString path = dir_.filePath(QStringLiteral("history.sqlite"));
    {
        SqliteStore store(path);
        const SqliteStore::OpenResult opened = store.Open();
        QVERIFY2(opened.ok, qPrintable(opened.error));
        history_->WriteTo(store);
    }
    const QString copy = dir_.filePath(QStringLiteral("fleet-first.sqlite"));
    QVERIFY(QFile::copy(path, copy));
    const QString otherPath = dir_.filePath(QStringLiteral("other.sqlite"));
    {
        SqliteStore store(otherPath);
        QVERIFY(store.Open().ok);
        history_->WriteOtherPanelTo(store);
    }
    fileLocation_.path = path;
    const ParsedLocation parsed = ParseStoreLocation(postgres_.Url(), path);
    QVERIFY(parsed.location);
    serverLocation_ = *parsed.location;

    QString error;
    file_ = ReadStore::Open(fileLocation_, &error);
    QVERIFY2(file_, qPrintable(error));
    server_ = ReadStore::Open(serverLocation_, &error);
    QVERIFY2(server_, qPrintable(error));
    StoreLocation otherLocation;
    otherLocation.path = otherPath;
    otherFile_ = ReadStore::Open(otherLocation, &error);
    QVERIFY2(otherFile_, qPrintable(error));
    {
        QSqlDatabase admin = AddPostgresConnection(serverLocation_, QStringLiteral("admin"));
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
        QSqlQuery create(admin);
        QVERIFY2(create.exec(QStringLiteral("CREATE DATABASE fleet")),
                 qPrintable(create.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    StoreLocation fleetLocation = serverLocation_;
    fleetLocation.database = QStringLiteral("fleet");
    fleet_ = ReadStore::Open(fleetLocation, &error);
    QVERIFY2(fleet_, qPrintable(error));

    // The files' rows reach the servers as they do from a running monitor: by the forwarder.
    Forward(path, serverLocation_, 90);
    const auto arrived = [this](const ReadStore& server, std::vector<const ReadStore*> files) {
        for (const char* table : kTables) {
            qint64 rows = 0;
            for (const ReadStore* file : files) {
                rows += Count(file->Database(), table);
            }
            if (Count(server.Database(), table) != rows) {
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(arrived(*server_, {&*file_}), 60000);
    Forward(copy, fleetLocation, 90);
    Forward(otherPath, fleetLocation, SyntheticHistory::kOtherKeepDays);
    QTRY_VERIFY_WITH_TIMEOUT(arrived(*fleet_, {&*file_, &*otherFile_}), 60000);
    forwarders_.clear();
}

void TestHistoryReadBackends::Forward(const QString& path, StoreLocation location, int keepDays) {
    location.path = path;
    forwarders_.push_back(
        std::make_unique<Forwarder>(location, keepDays, std::make_shared<RecordQueue>()));
    forwarders_.back()->start();
}

void TestHistoryReadBackends::cleanupTestCase() {
    forwarders_.clear();
    file_.reset();
    server_.reset();
    otherFile_.reset();
    fleet_.reset();
    postgres_.Stop();
}

qint64 TestHistoryReadBackends::Count(const QSqlDatabase& db, const char* table) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))) ||
        !query.next()) {
        return -1;
    }
    return query.value(0).toLongLong();
}

std::optional<int> TestHistoryReadBackends::SourceOf(const ReadStore& store,
                                                     const QString& device) {
    QSqlQuery query(store.Database());
    query.prepare(QStringLiteral("SELECT id FROM source WHERE device = ?"));
    query.addBindValue(device);
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toInt();
}

std::optional<TrendResult> TestHistoryReadBackends::Trend(Backend backend, const QString& device,
                                                          qint64 from, qint64 to,
                                                          const std::vector<SeriesKey>& series) {
    return Trend(Store(backend), device, from, to, series);
}

std::optional<TrendResult> TestHistoryReadBackends::Trend(const ReadStore& store,
                                                          const QString& device, qint64 from,
                                                          qint64 to,
                                                          const std::vector<SeriesKey>& series) {
    TrendRequest request;
    request.fromMs = from;
    request.toMs = to;
    request.columns = 1000;
    request.series = series;
    if (!device.isEmpty()) {
        request.source = SourceOf(store, device);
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

QByteArray TestHistoryReadBackends::Csv(const ReadStore& store, ExportKind kind,
                                        const ExportRange& range) {
    QByteArray csv;
    QBuffer out(&csv);
    out.open(QIODevice::WriteOnly);
    if (const std::optional<QString> error = ExportCsv(store, kind, range, out)) {
        qWarning() << *error;
        return "failed";
    }
    return csv;
}

// The long spans read the minute and hour aggregates: the server has them (the monitors
// forward what their rollup made), and the raw rows the retention has pruned are gone there
// too.
void TestHistoryReadBackends::aggregatesReachTheServer() {
    const QSqlDatabase server = server_->Database();
    for (const char* table : kTables) {
        QCOMPARE(Count(server, table), Count(file_->Database(), table));
    }
    QVERIFY(Count(server, "hour") >= 4);
    QVERIFY(Count(server, "minute") >= 200);
    QSqlQuery oldRaw(server);
    oldRaw.prepare(QStringLiteral("SELECT count(*) FROM measurement WHERE t < ?"));
    oldRaw.addBindValue(history_->old40);
    QVERIFY(oldRaw.exec() && oldRaw.next());
    QCOMPARE(oldRaw.value(0).toInt(), 0);
}

// The viewer and the export never change what many monitors share.
void TestHistoryReadBackends::serverIsReadOnlyForReaders() {
    const qint64 events = Count(server_->Database(), "event");
    QSqlQuery query(server_->Database());
    QVERIFY(!query.exec(QStringLiteral("DELETE FROM event")));
    QVERIFY2(query.lastError().text().contains(QLatin1String("read-only")),
             qPrintable(query.lastError().text()));
    QCOMPARE(Count(server_->Database(), "event"), events);
}

void TestHistoryReadBackends::trendsAnswerAlike_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<std::vector<SeriesKey>>("series");
    QTest::addColumn<int>("source");  // the table the plan reads
    QTest::addColumn<int>("runs");  // of the first series (a gap breaks the line); -1: not counted,
                                    // a bucket wider than the silence may hide it
    const SyntheticHistory& h = *history_;
    const QString a = h.a->device;
    const std::vector<SeriesKey> values{SeriesKey::Measurement(8), SeriesKey::Measurement(6),
                                        SeriesKey::Measurement(10), SeriesKey::Measurement(16)};
    const std::vector<SeriesKey> cells{SeriesKey::Cell(1, 5), SeriesKey::Cell(2, 10),
                                       SeriesKey::Cell(1, 1)};
    const int raw = static_cast<int>(TrendSource::kRaw);
    const int minutes = static_cast<int>(TrendSource::kMinutes);
    const int hours = static_cast<int>(TrendSource::kHours);
    QTest::newRow("10 min around the silence: every reply")
        << a << h.silentFrom - 5 * kMinuteMs << h.silentTo + 2 * kMinuteMs << values << raw << 2;
    QTest::newRow("3 h: raw replies in 10.8 s buckets")
        << a << h.start << h.end << values << raw << 2;
    QTest::newRow("24 h: minutes in 2 min buckets")
        << a << h.end - kDayMs << h.end << values << minutes << 2;
    QTest::newRow("30 d: minutes in 44 min buckets, the last ones raw")
        << a << h.now - 30 * kDayMs << h.now << values << minutes << -1;
    QTest::newRow("60 d: hours, then minutes, then raw")
        << a << h.now - 60 * kDayMs << h.now << values << hours << -1;
    QTest::newRow("1 year: hours past the raw retention")
        << a << h.now - 365 * kDayMs << h.now << values << hours << -1;
    QTest::newRow("10 min 95 days back: minutes, the raw rows are pruned")
        << a << h.old95 << h.old95 + 10 * kMinuteMs << values << minutes << 1;
    QTest::newRow("the second monitor's hour")
        << h.b->device << h.end - kHourMs << h.end << values << raw << 1;
    QTest::newRow("both monitors in one line")
        << QString() << h.end - kHourMs << h.end << values << raw << 1;
    QTest::newRow("cells, 3 h") << a << h.start << h.end << cells << raw << 2;
    QTest::newRow("cells, 1 year from their minutes")
        << a << h.now - 365 * kDayMs << h.now << cells << hours << -1;
    QTest::newRow("an hour without replies")
        << a << h.end + kHourMs << h.end + 2 * kHourMs << values << raw << 0;
}

void TestHistoryReadBackends::trendsAnswerAlike() {
    QFETCH(QString, device);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(std::vector<SeriesKey>, series);
    QFETCH(int, source);
    QFETCH(int, runs);
    const std::optional<TrendResult> file = Trend(Backend::kFile, device, from, to, series);
    const std::optional<TrendResult> server = Trend(Backend::kServer, device, from, to, series);
    QVERIFY(file && server);
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->source), source);
    if (runs >= 0) {
        QCOMPARE(static_cast<int>(RunStarts(file->series.front().buckets).size()), runs);
    }
    for (const TrendSeries& s : file->series) {
        QCOMPARE(s.buckets.empty(), runs == 0);
    }
}

void TestHistoryReadBackends::newestReplyAlike() {
    for (const Backend backend : {Backend::kFile, Backend::kServer}) {
        const QSqlDatabase db = Store(backend).Database();
        QCOMPARE(NewestSource(db), SourceOf(Store(backend), history_->a->device));
        const std::optional<qint64> newest = NewestMeasurementMs(db);
        QVERIFY(newest);
        QVERIFY(*newest < history_->end && *newest >= history_->end - 2000);
    }
}

void TestHistoryReadBackends::logAnswersAlike_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("rows");
    const SyntheticHistory& h = *history_;
    const qint64 ever = std::numeric_limits<qint64>::max();
    QTest::newRow("everything") << qint64{0} << ever << 20'000 << 18;
    QTest::newRow("the newest five") << qint64{0} << ever << 5 << 5;
    QTest::newRow("the first recent hour") << h.start << h.start + kHourMs << 20'000 << 6;
    QTest::newRow("the millisecond both monitors reported in") << h.tie << h.tie + 1 << 20'000 << 1;
    QTest::newRow("nothing") << h.end << ever << 20'000 << 0;
}

void TestHistoryReadBackends::logAnswersAlike() {
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, limit);
    QFETCH(int, rows);
    LogRequest request;
    request.fromMs = from;
    request.toMs = to;
    request.limit = limit;
    QString error;
    const auto file = QueryLog(file_->Database(), request, &error);
    QVERIFY2(file, qPrintable(error));
    const auto server = QueryLog(server_->Database(), request, &error);
    QVERIFY2(server, qPrintable(error));
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->size()), rows);
}

void TestHistoryReadBackends::activeConditionsAlike() {
    QString error;
    const auto file = QueryActiveConditions(file_->Database(), &error);
    QVERIFY2(file, qPrintable(error));
    const auto server = QueryActiveConditions(server_->Database(), &error);
    QVERIFY2(server, qPrintable(error));
    QCOMPARE(Lines(server->Now()), Lines(file->Now()));
    // Since the last start: the undervoltage still on, the module fault; communication came
    // back and the earlier overvoltage cleared.
    QCOMPARE(
        Lines(file->Now()),
        (QStringList{QStringLiteral("%1 1 电池欠压 50%_'\\").arg(history_->start + 65 * kMinuteMs),
                     QStringLiteral("%1 1 3#模块故障").arg(history_->start + 160 * kMinuteMs)}));
}

void TestHistoryReadBackends::lastCellsAlike() {
    for (const int group : {1, 2}) {
        QString error;
        const auto file = QueryLastCells(file_->Database(), group, &error);
        QVERIFY2(file, qPrintable(error));
        const auto server = QueryLastCells(server_->Database(), group, &error);
        QVERIFY2(server, qPrintable(error));
        QCOMPARE(Lines(*server), Lines(*file));
        QVERIFY(file->has_value());
        QCOMPARE((*file)->lowest, std::size_t{4});
        QCOMPARE((*file)->highest, std::size_t{9});
        QCOMPARE((*file)->volts.size(), std::size_t{18});
    }
}

void TestHistoryReadBackends::exportAlike_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("from");  // -1: from the first row
    QTest::addColumn<qint64>("to");    // -1: to the last
    QTest::addColumn<int>("lines");    // header included; -1: not counted
    QTest::addColumn<QString>("headerEnd");
    const SyntheticHistory& h = *history_;
    const int values = static_cast<int>(ExportKind::kValues);
    const int events = static_cast<int>(ExportKind::kEvents);
    const int commands = static_cast<int>(ExportKind::kCommands);
    // Both monitors' replies: one a minute either side of the first monitor's silence, the
    // second one's through it.
    QTest::newRow("values around the silence")
        << values << h.silentFrom - kMinuteMs << h.silentTo + kMinuteMs - 1 << 1 + 60 + 75
        << QStringLiteral(",temperature");
    QTest::newRow("values 95 days back: minutes with their extremes")
        << values << h.old95 << h.old95 + 10 * kMinuteMs << 1 + 10
        << QStringLiteral(",temperature_max");
    QTest::newRow("all values") << values << qint64{-1} << qint64{-1} << -1
                                << QStringLiteral(",temperature_max");
    QTest::newRow("all events") << events << qint64{-1} << qint64{-1} << 1 + 11
                                << QStringLiteral("time,kind,detail");
    QTest::newRow("commands of the recent stretch")
        << commands << h.start - kMinuteMs << h.end << 1 + 6 << QStringLiteral("time,kind,detail");
}

void TestHistoryReadBackends::exportAlike() {
    QFETCH(int, kind);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, lines);
    QFETCH(QString, headerEnd);
    ExportRange range;
    if (from >= 0) {
        range.from = from;
    }
    if (to >= 0) {
        range.to = to;
    }
    const QByteArray csv[2] = {Csv(*file_, static_cast<ExportKind>(kind), range),
                               Csv(*server_, static_cast<ExportKind>(kind), range)};
    const QStringList file = QString::fromUtf8(csv[0]).split(QStringLiteral("\r\n"));
    QCOMPARE(QString::fromUtf8(csv[1]).split(QStringLiteral("\r\n")), file);
    QVERIFY2(file.front().endsWith(headerEnd), qPrintable(file.front()));
    if (lines >= 0) {
        QCOMPARE(static_cast<int>(file.size()) - 1, lines);  // the last line end leaves ""
    }
}

void TestHistoryReadBackends::windowsShowTheRecord_data() {
    QTest::addColumn<int>("backend");
    QTest::newRow("SQLite file") << static_cast<int>(Backend::kFile);
    QTest::newRow("PostgreSQL") << static_cast<int>(Backend::kServer);
}

// What `--view-history` opens: the windows read either store and show the same.
void TestHistoryReadBackends::windowsShowTheRecord() {
    QFETCH(int, backend);
    const SyntheticHistory& h = *history_;
    RecordWindows windows(Location(static_cast<Backend>(backend)), nullptr);

    CTrendDlg* trends = windows.ShowTrends();
    trends->ChooseSeries({SeriesKey::Measurement(8)});
    trends->ShowRange(h.silentFrom - 5 * kMinuteMs, h.silentTo + 2 * kMinuteMs);
    const TrendResult& shown = trends->Shown();
    QVERIFY(!shown.series.empty());
    const std::vector<TrendBucket>& first = shown.series.front().buckets;
    const std::vector<std::size_t> runs = RunStarts(first);
    QCOMPARE(runs.size(), std::size_t{2});
    QVERIFY(first[runs[1] - 1].lastMs < h.silentFrom);
    QVERIFY(first[runs[1]].firstMs >= h.silentTo);

    CEventLogDlg* log = windows.ShowEventLog();
    QCOMPARE(log->Model().rowCount(), 18);
    QVERIFY(log->ChooseKind(QStringLiteral("告警")));
    QCOMPARE(log->Filter().rowCount(), 4);
    log->SetSearchText(QStringLiteral("50%_"));
    QCOMPARE(log->Filter().rowCount(), 1);
    QVERIFY(log->ChooseKind(QStringLiteral("全部")));
    log->SetSearchText(QStringLiteral("张工"));
    QCOMPARE(log->Filter().ShownEntries().front().detail, QStringLiteral("告警确认（张工）"));
    QCOMPARE(log->Active().Now().size(), std::size_t{2});

    CCellChartDlg* cells = windows.ShowCells();
    QVERIFY(cells->Bars().Summary());
    QCOMPARE(cells->Bars().Summary()->lowest, std::size_t{4});
}

void TestHistoryReadBackends::panelsOfOneServerAnswerAsTheirFiles_data() {
    QTest::addColumn<bool>("other");  // the other panel's file, or the first one's
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("source");
    const SyntheticHistory& h = *history_;
    const int raw = static_cast<int>(TrendSource::kRaw);
    const int minutes = static_cast<int>(TrendSource::kMinutes);
    const int hours = static_cast<int>(TrendSource::kHours);
    // Its raw rows are gone after 30 days; the first panel keeps them longer, and the server
    // holds both.
    QTest::newRow("the other panel 35 days back: its minutes")
        << true << h.c->device << h.old35 << h.old35 + 10 * kMinuteMs << minutes;
    QTest::newRow("the other panel, 1 year")
        << true << h.c->device << h.now - 365 * kDayMs << h.now << hours;
    QTest::newRow("the other panel's recent replies")
        << true << h.c->device << h.end - 50 * kMinuteMs << h.end - 30 * kMinuteMs << raw;
    QTest::newRow("the first panel 40 days back: raw")
        << false << h.a->device << h.old40 << h.old40 + 20 * kMinuteMs << raw;
    QTest::newRow("the first panel 95 days back: minutes")
        << false << h.a->device << h.old95 << h.old95 + 10 * kMinuteMs << minutes;
    QTest::newRow("the first panel, 1 year")
        << false << h.a->device << h.now - 365 * kDayMs << h.now << hours;
}

void TestHistoryReadBackends::panelsOfOneServerAnswerAsTheirFiles() {
    QFETCH(bool, other);
    QFETCH(QString, device);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, source);
    const std::vector<SeriesKey> series{SeriesKey::Measurement(8), SeriesKey::Measurement(6),
                                        SeriesKey::Cell(1, 5)};
    const std::optional<TrendResult> file =
        Trend(other ? *otherFile_ : *file_, device, from, to, series);
    const std::optional<TrendResult> server = Trend(*fleet_, device, from, to, series);
    QVERIFY(file && server);
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->source), source);
    for (const TrendSeries& s : file->series) {
        QVERIFY(!s.buckets.empty());
    }
}

// The export of a server with many panels has each panel's minutes where its own raw rows
// are gone, whatever the other panels keep.
void TestHistoryReadBackends::exportOfManyPanelsKeepsEachOnesMinutes() {
    const SyntheticHistory& h = *history_;
    const ExportRange other{h.old35, h.old35 + 10 * kMinuteMs};
    const QByteArray fromFile = Csv(*otherFile_, ExportKind::kValues, other);
    QCOMPARE(fromFile.count("\r\n"), 1 + 10);
    QCOMPARE(Csv(*fleet_, ExportKind::kValues, other), fromFile);
    const ExportRange first{h.old40, h.old40 + 20 * kMinuteMs};
    QCOMPARE(Csv(*fleet_, ExportKind::kValues, first), Csv(*file_, ExportKind::kValues, first));
}

// Panels on two machines report in the same millisecond: both entries are there, in one
// order, whatever the limit; and one panel's restart forgets only its own conditions.
void TestHistoryReadBackends::logOfManyPanels() {
    const SyntheticHistory& h = *history_;
    LogRequest request;
    request.fromMs = h.tie;
    request.toMs = h.tie + 1;
    const auto both = QueryLog(fleet_->Database(), request);
    QVERIFY(both);
    QCOMPARE(both->size(), std::size_t{2});
    request.limit = 1;
    const auto one = QueryLog(fleet_->Database(), request);
    QVERIFY(one);
    QCOMPARE(Lines(*one), Lines(*both).mid(0, 1));

    const auto active = QueryActiveConditions(fleet_->Database());
    QVERIFY(active);
    const std::optional<ActiveConditions> first = QueryActiveConditions(file_->Database());
    QVERIFY(first);
    // The other panel's alarm cleared; the first file's conditions stand as they are there.
    QCOMPARE(Lines(active->Now()), Lines(first->Now()));
}

// The program itself on a database URL: it connects (the server sees it) and keeps the
// windows open, saying nothing on standard error.
void TestHistoryReadBackends::viewerOpensOnADatabaseUrl() {
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), postgres_.PassFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral(LUMACOR_BINARY),
                 {QStringLiteral("--view-history"), postgres_.Url()});
    QVERIFY(viewer.waitForStarted(10000));
    const auto connected = [this] {
        QSqlQuery query(server_->Database());
        return query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND pid <> pg_backend_pid()")) &&
               query.next() && query.value(0).toInt() >= 1;
    };
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000 && !connected() && viewer.state() == QProcess::Running) {
        QTest::qWait(100);
    }
    QTest::qWait(1000);  // the windows' first queries
    const QByteArray said = viewer.readAllStandardError();
    const bool running = viewer.state() == QProcess::Running && connected();
    viewer.terminate();
    if (!viewer.waitForFinished(10000)) {
        viewer.kill();
        viewer.waitForFinished(5000);
    }
    QVERIFY2(running, said.constData());
    QVERIFY2(!said.contains("无法") && !said.contains("读不出"), said.constData());
}

// A password in the address is refused before anything connects, and is never repeated.
void TestHistoryReadBackends::viewerRefusesAPasswordInTheUrl() {
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(env);
    const QString url =
        QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
            .arg(QLatin1String(PostgresServer::kRole), QLatin1String(PostgresServer::kPassword))
            .arg(postgres_.Port())
            .arg(QLatin1String(PostgresServer::kDatabase));
    viewer.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--view-history"), url});
    QVERIFY(viewer.waitForFinished(15000));
    const QByteArray said = viewer.readAllStandardError() + viewer.readAllStandardOutput();
    QCOMPARE(viewer.exitCode(), 2);
    QVERIFY2(said.contains("password"), said.constData());
    QVERIFY2(!said.contains(PostgresServer::kPassword), said.constData());
}

QTEST_MAIN(TestHistoryReadBackends)
#include "test_history_read_backends.moc"
