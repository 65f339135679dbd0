/*
 * Checks reads from a database that several panels feed, and the windows and the viewer program
 * that rest on such reads. initTestCase prepares one RecordedStores for all slots, in which fleet
 * is the shared database and file and otherFile are the panels' own files. The first tests put a
 * question to fleet and to the matching file and require the same answer. The next opens the
 * windows in the test process, once on a file and once on a server. The last two start the built
 * program and judge it by its connection, output and exit code.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include "backends_fixture.h"
#include "records/cell_bars.h"
#include "records/cell_chart_window.h"
#include "records/event_log_model.h"
#include "records/event_log_window.h"
#include "records/record_windows.h"
#include "records/trend_window.h"

// One central database fed by monitors on several machines, each keeping its raw rows for its
// own number of days: each panel reads there as from its own file. And what `--view-history`
// opens on a database URL: the windows show there what they show from the file.
using namespace lumacor;
using namespace lumacor::history;
using lumacor::history::test::kDayMs;
using lumacor::history::test::kHourMs;
using lumacor::history::test::kMinuteMs;
using lumacor::history::test::Lines;
using lumacor::history::test::PostgresServer;
using lumacor::history::test::RecordedStores;
using lumacor::history::test::SyntheticHistory;

namespace {

constexpr auto Trend = &RecordedStores::Trend;
constexpr auto Csv = &RecordedStores::Csv;

}  // namespace

class TestHistoryReadPanels : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void panelsOfOneServerAnswerAsTheirFiles_data();
    void panelsOfOneServerAnswerAsTheirFiles();
    void exportOfManyPanelsKeepsEachOnesMinutes();
    void logOfManyPanels();
    void windowsShowTheRecord_data();
    void windowsShowTheRecord();
    void viewerOpensOnADatabaseUrl();
    void viewerRefusesAPasswordInTheUrl();

  private:
    enum class Backend { kFile, kServer };
    // Hands out a location instead of an open store, so that RecordWindows does the opening itself
    // and the test covers that step too.
    StoreLocation Location(Backend backend) const {
        return backend == Backend::kFile ? s_.fileLocation : s_.serverLocation;
    }

    // Holds the PostgreSQL server as well, which must stay up for the whole class: a viewer
    // process connects to it from outside.
    RecordedStores s_;
};

void TestHistoryReadPanels::initTestCase() {
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    // Runs once, before any _data function reads the history's times; a failure here stops the
    // whole class.
    const QString error = s_.Prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHistoryReadPanels::panelsOfOneServerAnswerAsTheirFiles_data() {
    QTest::addColumn<bool>("other");  // the other panel's file, or the first one's
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("source");
    const SyntheticHistory& h = *s_.history;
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
    // These rows are older than the 35-day ones of the other panel, yet raw is expected here and
    // minutes there. Both come from one server, so the table has to be chosen by what each panel
    // keeps and not by one limit for the database.
    QTest::newRow("the first panel 40 days back: raw")
        << false << h.a->device << h.old40 << h.old40 + 20 * kMinuteMs << raw;
    QTest::newRow("the first panel 95 days back: minutes")
        << false << h.a->device << h.old95 << h.old95 + 10 * kMinuteMs << minutes;
    QTest::newRow("the first panel, 1 year")
        << false << h.a->device << h.now - 365 * kDayMs << h.now << hours;
}

void TestHistoryReadPanels::panelsOfOneServerAnswerAsTheirFiles() {
    QFETCH(bool, other);
    QFETCH(QString, device);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, source);
    // Measurements and a cell are asked for together, so both kinds of series must come out right
    // in one answer.
    const std::vector<SeriesKey> series{SeriesKey::Measurement(8), SeriesKey::Measurement(6),
                                        SeriesKey::Cell(1, 5)};
    const std::optional<TrendResult> file =
        Trend(other ? *s_.otherFile : *s_.file, device, from, to, series);
    // The server side is fleet in each case: the flag picks only the file to compare with, and the
    // device tells fleet which panel is meant.
    const std::optional<TrendResult> server = Trend(*s_.fleet, device, from, to, series);
    QVERIFY(file && server);
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->source), source);
    // Two empty answers would also compare equal, so each series must hold something.
    for (const TrendSeries& s : file->series) {
        QVERIFY(!s.buckets.empty());
    }
}

void TestHistoryReadPanels::exportOfManyPanelsKeepsEachOnesMinutes() {
    const SyntheticHistory& h = *s_.history;
    // An ExportRange names no device, only times. Equality with a single panel's file therefore
    // also requires that fleet adds no rows of other panels in these stretches.
    const ExportRange other{h.old35, h.old35 + 10 * kMinuteMs};
    const QByteArray fromFile = Csv(*s_.otherFile, ExportKind::kValues, other);
    // Each line ends in "\r\n", the header too, so ten minute rows give 11.
    QCOMPARE(fromFile.count("\r\n"), 1 + 10);
    QCOMPARE(Csv(*s_.fleet, ExportKind::kValues, other), fromFile);
    const ExportRange first{h.old40, h.old40 + 20 * kMinuteMs};
    // Bytes are compared, so the header has to agree as well as the rows, here for a stretch still
    // kept raw.
    QCOMPARE(Csv(*s_.fleet, ExportKind::kValues, first), Csv(*s_.file, ExportKind::kValues, first));
}

void TestHistoryReadPanels::logOfManyPanels() {
    const SyntheticHistory& h = *s_.history;
    LogRequest request;
    request.fromMs = h.tie;
    request.toMs = h.tie + 1;
    const auto both = QueryLog(s_.fleet->Database(), request);
    QVERIFY(both);
    // The three panels that reported in that millisecond by their clocks, the second one on
    // the shared file under a key moved one millisecond on.
    QCOMPARE(both->size(), std::size_t{3});
    // All three entries show the same time, so the time alone does not decide which one a limit of
    // 1 keeps. It has to be the first of the full answer.
    request.limit = 1;
    const auto one = QueryLog(s_.fleet->Database(), request);
    QVERIFY(one);
    QCOMPARE(Lines(*one), Lines(*both).mid(0, 1));

    const auto active = QueryActiveConditions(s_.fleet->Database());
    QVERIFY(active);
    const std::optional<ActiveConditions> first = QueryActiveConditions(s_.file->Database());
    QVERIFY(first);
    // The other panel's alarm cleared; the first file's conditions stand as they are there.
    QCOMPARE(Lines(active->Now()), Lines(first->Now()));
}

void TestHistoryReadPanels::windowsShowTheRecord_data() {
    QTest::addColumn<int>("backend");
    QTest::newRow("SQLite file") << static_cast<int>(Backend::kFile);
    QTest::newRow("PostgreSQL") << static_cast<int>(Backend::kServer);
}

void TestHistoryReadPanels::windowsShowTheRecord() {
    QFETCH(int, backend);
    const SyntheticHistory& h = *s_.history;
    RecordWindows windows(Location(static_cast<Backend>(backend)), nullptr);

    TrendWindow* trends = windows.ShowTrends();
    trends->ChooseSeries({SeriesKey::Measurement(8)});
    // The range brackets the silence, so the chart must show two runs with the gap between them.
    trends->ShowRange(h.silentFrom - 5 * kMinuteMs, h.silentTo + 2 * kMinuteMs);
    const TrendResult& shown = trends->Shown();
    QVERIFY(!shown.series.empty());
    const std::vector<TrendBucket>& first = shown.series.front().buckets;
    // RunStarts gives the index where each run begins: runs[1] is the first bucket after the gap
    // and runs[1] - 1 the last before it. The size is checked first because the lines below index
    // the second entry.
    const std::vector<std::size_t> runs = RunStarts(first);
    QCOMPARE(runs.size(), std::size_t{2});
    QVERIFY(first[runs[1] - 1].lastMs < h.silentFrom);
    QVERIFY(first[runs[1]].firstMs >= h.silentTo);

    EventLogWindow* log = windows.ShowEventLog();
    // The viewer opens on the newest panel; all of them are one choice away.
    QVERIFY(log->ShownPanel().has_value());
    // The newest panel has 14 of the 18 entries; choosing all panels adds the other 4. Choices are
    // made by the label's text, so a label renamed in the window must be renamed here too.
    QCOMPARE(log->Model().rowCount(), 14);
    QVERIFY(log->ChoosePanel(QStringLiteral("全部面板")));
    QCOMPARE(log->Model().rowCount(), 18);
    QVERIFY(log->ChooseKind(QStringLiteral("告警")));
    // The panel changes the rows the model holds, while kind and search text are checked on the
    // filter in front of it.
    QCOMPARE(log->Filter().rowCount(), 4);
    // The percent sign and underscore would be wildcards in a LIKE pattern. The search must take
    // them literally and find one of the four alarms.
    log->SetSearchText(QStringLiteral("50%_"));
    QCOMPARE(log->Filter().rowCount(), 1);
    // Kind and search text work together, so the kind is opened to all again before the next
    // search.
    QVERIFY(log->ChooseKind(QStringLiteral("全部")));
    log->SetSearchText(QStringLiteral("张工"));
    QCOMPARE(log->Filter().ShownEntries().front().detail, QStringLiteral("告警确认（张工）"));
    QCOMPARE(log->Active().Now().size(), std::size_t{2});

    CellChartWindow* cells = windows.ShowCells();
    // The summary may be absent, so it is checked before it is dereferenced.
    QVERIFY(cells->Bars().Summary());
    QCOMPARE(cells->Bars().Summary()->lowest, std::size_t{4});
}

void TestHistoryReadPanels::viewerOpensOnADatabaseUrl() {
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libpq takes the password from the file that PGPASSFILE names, so the URL needs none. The
    // offscreen platform lets the windows open without a display.
    env.insert(QStringLiteral("PGPASSFILE"), s_.postgres.PassFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral(LUMACOR_BINARY),
                 {QStringLiteral("--view-history"), s_.postgres.Url()});
    QVERIFY(viewer.waitForStarted(10000));
    // Looks for the viewer from the server's side: pg_stat_activity lists the sessions, and the
    // query leaves out its own by pg_backend_pid(). A failed query counts as not connected.
    const auto connected = [this] {
        QSqlQuery query(s_.server->Database());
        return query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND pid <> pg_backend_pid()")) &&
               query.next() && query.value(0).toInt() >= 1;
    };
    QElapsedTimer waited;
    waited.start();
    // Ends at a connection, at the viewer's exit or after 30 s, whichever comes first, so a viewer
    // that dies early is not waited for.
    while (waited.elapsed() < 30000 && !connected() && viewer.state() == QProcess::Running) {
        QTest::qWait(100);
    }
    QTest::qWait(1000);  // the windows' first queries
    // Output and state are taken before terminate(), after which the viewer would no longer count
    // as running.
    const QByteArray said = viewer.readAllStandardError();
    const bool running = viewer.state() == QProcess::Running && connected();
    // The viewer is stopped before the checks because a failing QVERIFY2 returns from the function
    // at once. If terminate() has no effect within 10 s, it is killed.
    viewer.terminate();
    if (!viewer.waitForFinished(10000)) {
        viewer.kill();
        viewer.waitForFinished(5000);
    }
    QVERIFY2(running, said.constData());
    // A window that fails to read can leave the program running and connected, so its error output
    // is also searched for the Chinese words for "cannot" and "cannot read".
    QVERIFY2(!said.contains("无法") && !said.contains("读不出"), said.constData());
}

void TestHistoryReadPanels::viewerRefusesAPasswordInTheUrl() {
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    viewer.setProcessEnvironment(env);
    // The first arg() fills %1 and %2 together; each later one takes the lowest marker left, so
    // the port goes to %3 and the database name to %4.
    const QString url =
        QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/%4")
            .arg(QLatin1String(PostgresServer::kRole), QLatin1String(PostgresServer::kPassword))
            .arg(s_.postgres.Port())
            .arg(QLatin1String(PostgresServer::kDatabase));
    viewer.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--view-history"), url});
    // The viewer has to end by itself; one that went on to open its windows would run into the 15
    // s limit.
    QVERIFY(viewer.waitForFinished(15000));
    const QByteArray said = viewer.readAllStandardError() + viewer.readAllStandardOutput();
    QCOMPARE(viewer.exitCode(), 2);
    // Standard error comes first in the joined output, so the refusal must be the first thing
    // written there.
    QVERIFY2(said.startsWith("--view-history: ") && said.contains("password"), said.constData());
    // The refusal must not repeat the password itself. This works only while kPassword is not a
    // word of the message.
    QVERIFY2(!said.contains(PostgresServer::kPassword), said.constData());
}

// The record windows are widgets and need a full QApplication, where a QCoreApplication would not
// do.
QTEST_MAIN(TestHistoryReadPanels)
#include "test_history_read_panels.moc"
