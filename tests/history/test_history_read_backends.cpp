/*
 * Puts the same trend, log, active-condition, last-cell and CSV questions to a file store and a
 * server store and requires equal answers. initTestCase fills the one shared RecordedStores
 * member; the tests after it only read it, and the single DELETE among them is there to be
 * refused. Larger answers are compared as text, server against file, and the file's answer is then
 * held against fixed counts, so that agreement alone is not enough. The _data functions can take
 * their times from the recorded history because Qt Test calls them after initTestCase.
 */
#include <QTest>
#include <limits>

#include "backends_fixture.h"

// The windows and the export read the record through the same queries whether it is the local
// SQLite file or the central PostgreSQL database. The same history is recorded into a file and
// forwarded to a server of the test's own, as a monitor does; every read must then give the
// same answer from both.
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

// These point to static members of the fixture class, so the tests call them like free functions,
// without an object.
constexpr auto Count = &RecordedStores::Count;
constexpr auto SourceOf = &RecordedStores::SourceOf;
constexpr auto Trend = &RecordedStores::Trend;
constexpr auto Csv = &RecordedStores::Csv;

}  // namespace

// Lets std::vector<SeriesKey> travel as a test-data column, since addColumn and QFETCH work
// through Qt metatypes. The macro has to stand outside any namespace, hence the full names.
Q_DECLARE_METATYPE(std::vector<lumacor::history::SeriesKey>)

class TestHistoryReadBackends : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this slot first, and a skip or failure in it keeps the others from running, so
    // they do not check again that the stores exist.
    void initTestCase();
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

  private:
    enum class Backend { kFile, kServer };
    // Dereferences the stores unchecked, so it may be called only once Prepare() has succeeded.
    const ReadStore& Store(Backend backend) const {
        return backend == Backend::kFile ? *s_.file : *s_.server;
    }

    // One recording for the whole class: a test that wrote to it would upset the counts the later
    // ones expect.
    RecordedStores s_;
};

void TestHistoryReadBackends::initTestCase() {
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    // An empty text means the stores are ready; any other text becomes the failure message.
    const QString error = s_.Prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHistoryReadBackends::aggregatesReachTheServer() {
    const QSqlDatabase server = s_.server->Database();
    // Equal counts table by table catch rows left behind or sent twice; what the rows hold is left
    // to the reads compared further down.
    for (const char* table : RecordedStores::kTables) {
        QCOMPARE(Count(server, table), Count(s_.file->Database(), table));
    }
    // The minimums keep the equality above from being met by empty or barely filled tables.
    QVERIFY(Count(server, "hour") >= 4);
    QVERIFY(Count(server, "minute") >= 200);
    QSqlQuery oldRaw(server);
    // No raw row older than old40 may be on the server, although the history also has a stretch at
    // old95: that one must be answered from minute rows.
    oldRaw.prepare(QStringLiteral("SELECT count(*) FROM measurement WHERE t < ?"));
    oldRaw.addBindValue(s_.history->old40);
    QVERIFY(oldRaw.exec() && oldRaw.next());
    QCOMPARE(oldRaw.value(0).toInt(), 0);
}

void TestHistoryReadBackends::serverIsReadOnlyForReaders() {
    const qint64 events = Count(s_.server->Database(), "event");
    QSqlQuery query(s_.server->Database());
    // The statement has to fail. Checking the text tells a read-only refusal from another error,
    // such as a missing table, and the count before and after shows that no row went.
    QVERIFY(!query.exec(QStringLiteral("DELETE FROM event")));
    QVERIFY2(query.lastError().text().contains(QLatin1String("read-only")),
             qPrintable(query.lastError().text()));
    QCOMPARE(Count(s_.server->Database(), "event"), events);
}

void TestHistoryReadBackends::trendsAnswerAlike_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<std::vector<SeriesKey>>("series");
    QTest::addColumn<int>("source");  // the table the plan reads
    QTest::addColumn<int>("runs");  // of the first series (a gap breaks the line); -1: not counted,
                                    // a bucket wider than the silence may hide it
    const SyntheticHistory& h = *s_.history;
    const QString a = h.a->device;
    const std::vector<SeriesKey> values{SeriesKey::Measurement(8), SeriesKey::Measurement(6),
                                        SeriesKey::Measurement(10), SeriesKey::Measurement(16)};
    const std::vector<SeriesKey> cells{SeriesKey::Cell(1, 5), SeriesKey::Cell(2, 10),
                                       SeriesKey::Cell(1, 1)};
    // Passed as int to match the declared column; the test casts the result's source the same way.
    const int raw = static_cast<int>(TrendSource::kRaw);
    const int minutes = static_cast<int>(TrendSource::kMinutes);
    const int hours = static_cast<int>(TrendSource::kHours);
    // The range reaches 5 minutes before the silence and 2 after it, which leaves 3 of the 10
    // minutes silent. The line must break once there, giving two runs.
    QTest::newRow("10 min around the silence: every reply")
        << a << h.silentFrom - 5 * kMinuteMs << h.silentTo + 2 * kMinuteMs << values << raw << 2;
    // The widths in these names agree with a range cut into at most a thousand buckets: 3 h / 1000
    // is 10.8 s; 24 h / 1000 is 86.4 s, raised to 2 whole minutes; 30 d / 1000 is 43.2 min, raised
    // to 44.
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
    // One run is expected although minute rows lie much further apart than raw replies: their
    // spacing must not be taken for a silence.
    QTest::newRow("10 min 95 days back: minutes, the raw rows are pruned")
        << a << h.old95 << h.old95 + 10 * kMinuteMs << values << minutes << 1;
    QTest::newRow("the second monitor's hour")
        << h.b->device << h.end - kHourMs << h.end << values << raw << 1;
    // The null QString names no device, so the replies of both monitors fall into one line.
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
    const std::optional<TrendResult> file = Trend(Store(Backend::kFile), device, from, to, series);
    const std::optional<TrendResult> server =
        Trend(Store(Backend::kServer), device, from, to, series);
    QVERIFY(file && server);
    // Comes first because the checks after it look at the file's answer alone and lean on this
    // comparison for the server's.
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->source), source);
    // -1 skips only the count of runs. The loop below still applies: with -1, 1 or 2 each series
    // must have buckets, and with 0 each must be empty.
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
        // The last reply is the first monitor's. Its source is looked up in the same store, so the
        // test holds even if the two stores give a device different sources.
        QCOMPARE(NewestSource(db), SourceOf(Store(backend), s_.history->a->device));
        const std::optional<qint64> newest = NewestMeasurementMs(db);
        QVERIFY(newest);
        // The end is exclusive: the newest reply must lie in the last 2 s before it, from end -
        // 2000 up to end - 1.
        QVERIFY(*newest < s_.history->end && *newest >= s_.history->end - 2000);
    }
}

void TestHistoryReadBackends::logAnswersAlike_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("rows");
    const SyntheticHistory& h = *s_.history;
    const qint64 ever = std::numeric_limits<qint64>::max();
    // The limit of 20'000 is far above the 18 rows, so only the next row, with its limit of 5,
    // tests the cut.
    QTest::newRow("everything") << qint64{0} << ever << 20'000 << 18;
    QTest::newRow("the newest five") << qint64{0} << ever << 5 << 5;
    QTest::newRow("the first recent hour") << h.start << h.start + kHourMs << 20'000 << 6;
    // Both, by the clock's reading, though the second row's key had to move on.
    QTest::newRow("the millisecond both monitors reported in") << h.tie << h.tie + 1 << 20'000 << 2;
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
    const auto file = QueryLog(s_.file->Database(), request, &error);
    QVERIFY2(file, qPrintable(error));
    const auto server = QueryLog(s_.server->Database(), request, &error);
    QVERIFY2(server, qPrintable(error));
    // Order counts here, so entries with equal times must come out in the same order from both
    // databases.
    QCOMPARE(Lines(*server), Lines(*file));
    QCOMPARE(static_cast<int>(file->size()), rows);
}

void TestHistoryReadBackends::activeConditionsAlike() {
    QString error;
    const auto file = QueryActiveConditions(s_.file->Database(), &error);
    QVERIFY2(file, qPrintable(error));
    const auto server = QueryActiveConditions(s_.server->Database(), &error);
    QVERIFY2(server, qPrintable(error));
    // One of the texts expected below holds a percent sign, an underscore, a quote and a
    // backslash. They have a meaning in SQL literals or LIKE patterns and must come back unchanged
    // from both stores.
    QCOMPARE(Lines(server->Now()), Lines(file->Now()));
    // Since the last start: the undervoltage still on, the module fault; communication came
    // back and the earlier overvoltage cleared.
    QCOMPARE(Lines(file->Now()),
             (QStringList{
                 QStringLiteral("%1 1 电池欠压 50%_'\\").arg(s_.history->start + 65 * kMinuteMs),
                 QStringLiteral("%1 1 3#模块故障").arg(s_.history->start + 160 * kMinuteMs)}));
}

void TestHistoryReadBackends::lastCellsAlike() {
    for (const int group : {1, 2}) {
        QString error;
        const auto file = QueryLastCells(s_.file->Database(), group, &error);
        QVERIFY2(file, qPrintable(error));
        const auto server = QueryLastCells(s_.server->Database(), group, &error);
        QVERIFY2(server, qPrintable(error));
        QCOMPARE(Lines(*server), Lines(*file));
        // There are two layers: the outer value says that the query worked, the inner one that the
        // group has cells at all. Both are checked before the fields are read.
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
    const SyntheticHistory& h = *s_.history;
    const int values = static_cast<int>(ExportKind::kValues);
    const int events = static_cast<int>(ExportKind::kEvents);
    const int commands = static_cast<int>(ExportKind::kCommands);
    // Both monitors' replies: one a minute either side of the first monitor's silence, the
    // second one's through it.
    QTest::newRow("values around the silence")
        << values << h.silentFrom - kMinuteMs << h.silentTo + kMinuteMs - 1 << 1 + 60 + 75
        << QStringLiteral(",temperature");
    // The header follows the rows: raw replies alone end it in ",temperature", while minute rows
    // bring their extremes and end it in ",temperature_max", as here and for the whole record.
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
    // A bound of -1 is not passed on; the range keeps its default, which leaves that side open.
    if (from >= 0) {
        range.from = from;
    }
    if (to >= 0) {
        range.to = to;
    }
    const QByteArray csv[2] = {Csv(*s_.file, static_cast<ExportKind>(kind), range),
                               Csv(*s_.server, static_cast<ExportKind>(kind), range)};
    const QStringList file = QString::fromUtf8(csv[0]).split(QStringLiteral("\r\n"));
    // Compared as lists of lines, so that a mismatch is reported at its line and not as one long
    // text.
    QCOMPARE(QString::fromUtf8(csv[1]).split(QStringLiteral("\r\n")), file);
    QVERIFY2(file.front().endsWith(headerEnd), qPrintable(file.front()));
    if (lines >= 0) {
        // For example, 11 events and the header are 12 lines, which split() turns into 13 parts.
        QCOMPARE(static_cast<int>(file.size()) - 1, lines);  // the last line end leaves ""
    }
}

// No window is opened, so a QCoreApplication is enough; Qt's SQL drivers need at least that.
QTEST_GUILESS_MAIN(TestHistoryReadBackends)
#include "test_history_read_backends.moc"
