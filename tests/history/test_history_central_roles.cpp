/*
 * Runs the history recorder, the `lumacor --history-setup` program and the read side against a
 * real PostgreSQL server, under roles with different rights, and checks what each may create,
 * write, prune or refuse. One server serves the whole run, so the tests keep apart by giving their
 * stores schemas of their own. Refusals follow one path: prepare a schema with Psql, take a
 * Snapshot, provoke a fault with FirstFault, then compare the fault's text and a second Snapshot.
 * Passwords come from the file named by PGPASSFILE, which must be set before the first connection.
 */
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "history/central_store.h"
#include "history/read_store.h"
#include "history/retention.h"
#include "postgres_server.h"
#include "store_fixture.h"

// The central store as a DBA sets it up: a role that owns the record and sets it up once
// (`lumacor --history-setup`), a role that may only SELECT and INSERT and feeds it, and other
// programs' tables in the same database, which the monitor never touches.
using namespace lumacor::history;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;
using lumacor::history::test::PostgresServer;

namespace {

// The SQL and pass lines below also spell `dba` and `feeder` out literally, as in `SET ROLE dba`,
// `TO feeder` and `*:*:*:feeder:`, so changing a role name here means changing those strings too.
constexpr char kOwner[] = "dba";
constexpr char kOwnerPassword[] = "Owner-Pw-for-tests-1";
constexpr char kFeeder[] = "feeder";
// failureSaysWhatFailed writes this into a pass file without escaping, so it must not contain a
// colon or a backslash, which have a meaning of their own in that format.
constexpr char kFeederPassword[] = "Feeder-Pw-for-tests-1";
// Expected in the fault wherever only the owner's setup run can help: a store not set up, one to
// be migrated, a missing table or a missing index.
constexpr char kAdminSentence[] = "须由数据库管理员运行 lumacor --history-setup";

}  // namespace

// Qt Test runs the private slots as tests, in the order declared, and calls a slot ending in
// `_data` first to fill the table for its namesake. The server, the directory and the counter live
// as long as the object, so what one test leaves in the database is there for the next.
class TestHistoryCentralRoles : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void monitorNeverTouchesAnotherProgramsTables();
    void feederFeedsAStoreTheOwnerSetUp();
    void storeToBeMigratedSaysWhoMustDoIt();
    void anotherStoreGetsAllTheFileHolds();
    void storeNotProvenOursIsLeftAlone_data();
    void storeNotProvenOursIsLeftAlone();
    void failureSaysWhatFailed_data();
    void failureSaysWhatFailed();

  private:
    StoreLocation Location(const QString& user, const QString& schema, const QString& local) const;
    // Runs a monitor on `location` until its first fault of the central store (or `waitMs`),
    // with a measurement and a command to send; the fault's text, empty if none.
    QString FirstFault(const StoreLocation& location, int waitMs = 15000);
    // `lumacor --history-setup URL`: exit code and standard output (and error).
    std::pair<int, QString> Setup(const StoreLocation& location);
    // Every table and column of `schema` and the rows of each table: what "nothing changed"
    // is checked against.
    QString Snapshot(const QString& schema);
    QString Psql(const QString& sql) { return server_.Psql(sql); }

    PostgresServer server_;
    // Holds the local SQLite file of each location; the directory and its files go when the test
    // object is destroyed.
    QTemporaryDir dir_;
    // Numbers the devices in FirstFault, so that each call records under a source of its own.
    int files_ = 0;
};

void TestHistoryCentralRoles::initTestCase() {
    // A skip in initTestCase skips every test of the class, so a machine without the server
    // reports no failures.
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    const QString error = server_.Start();
    QVERIFY2(error.isEmpty(), qPrintable(error + server_.Log()));
    // libpq reads this variable when it connects. Child processes inherit the environment, so the
    // program started by Setup finds its password the same way as the recorders in this process.
    qputenv("PGPASSFILE", server_.PassFile().toLocal8Bit());
    // PostgreSQL lets a role create a schema only if it holds CREATE on the database. The owner
    // gets that right here; the feeder, added next without any extra SQL, does not, and the
    // refusals expected below rest on that difference.
    QCOMPARE(server_.AddRole(kOwner, kOwnerPassword,
                             QStringLiteral("GRANT CREATE ON DATABASE record TO %1").arg(kOwner)),
             QString());
    QCOMPARE(server_.AddRole(kFeeder, kFeederPassword), QString());
}

void TestHistoryCentralRoles::cleanupTestCase() {
    server_.Stop();
}

// Takes the server's address from its URL and replaces the user and the schema. No password is put
// in, which leaves it to the pass file. `local` names the SQLite file: tests that go on to
// FirstFault need a name not used before, while Setup callers pass a filler such as "unused".
StoreLocation TestHistoryCentralRoles::Location(const QString& user, const QString& schema,
                                                const QString& local) const {
    StoreLocation location =
        *ParseStoreLocation(server_.Url(), dir_.filePath(local + QStringLiteral(".sqlite")))
             .location;
    location.user = user;
    location.schema = schema;
    return location;
}

// Needs a location whose local file is new, because it ends by checking that the file holds
// exactly one measurement. An empty result means that Flush failed or that no fault came within
// `waitMs`; callers that look for words in the text then fail and print what they got.
QString TestHistoryCentralRoles::FirstFault(const StoreLocation& location, int waitMs) {
    HistoryOptions options;
    options.location = location;
    QString text;
    {
        HistoryRecorder recorder(options);
        QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
        recorder.SetSource(QStringLiteral("/dev/ttyS%1").arg(++files_), 1);
        recorder.RecordMeasurement(Measurement(NowMs()));
        // Gives the central store a command to take as well as a measurement; the row that revokes
        // INSERT on the `command` table alone depends on this.
        recorder.RecordOperation(CommandKind::kSettings, QStringLiteral("设置"));
        if (!recorder.Flush() || !faults.wait(waitMs)) {
            return {};
        }
        // Copied out while the spy exists, since the spy and the recorder both end with this
        // block.
        text = faults.front().front().toString();
    }
    // The local record went on.
    Peek local(location.path);
    // A central fault must not cost the local row. If the file cannot be opened or queried, Value
    // gives an invalid QVariant, which converts to 0 and is reported here too. The message
    // returned holds none of the expected words, so the caller's check fails and shows it.
    if (local.Value("SELECT count(*) FROM measurement").toInt() != 1) {
        return QStringLiteral("the local file lacks the measurement");
    }
    return text;
}

// Returns -1 if the program could not be started or ran longer than 30 seconds, which keeps that
// apart from the exit code 1 of a refusal.
std::pair<int, QString> TestHistoryCentralRoles::Setup(const StoreLocation& location) {
    QProcess lumacor;
    // Errors and progress lines arrive in one text, so callers can search both and print the whole
    // on failure.
    lumacor.setProcessChannelMode(QProcess::MergedChannels);
    lumacor.start(QStringLiteral(LUMACOR_BINARY),
                  {QStringLiteral("--history-setup"), location.Display()});
    if (!lumacor.waitForFinished(30000)) {
        lumacor.kill();
        return {-1, QStringLiteral("did not finish")};
    }
    return {lumacor.exitCode(), QString::fromUtf8(lumacor.readAll())};
}

// Lists the columns with their types, then for each table its row count and a hash over its rows
// as text. Sorting the rows inside the aggregate makes the hash independent of the order in which
// the server returns them. For an empty table string_agg gives NULL, which makes the whole
// expression NULL, so only the table's name carries information until a row appears. Indexes and
// grants do not enter the text.
QString TestHistoryCentralRoles::Snapshot(const QString& schema) {
    QString snapshot =
        Psql(QStringLiteral("SELECT table_name || '.' || column_name || ' ' || data_type "
                            "FROM information_schema.columns WHERE table_schema = '%1' "
                            "ORDER BY 1")
                 .arg(schema));
    for (const QString& table :
         Psql(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = '%1'").arg(schema))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        snapshot += QLatin1Char('\n') + table + QLatin1Char(' ') +
                    Psql(QStringLiteral("SELECT count(*) || ' ' || md5(string_agg(x::text, ',' "
                                        "ORDER BY x::text)) FROM \"%1\".\"%2\" x")
                             .arg(schema, table));
    }
    return snapshot;
}

void TestHistoryCentralRoles::monitorNeverTouchesAnotherProgramsTables() {
    // Another program's `measurement` and `status` in the database's public schema, with the
    // columns `t` and `source` among its own, and rows old enough for any retention.
    QCOMPARE(
        Psql("CREATE TABLE public.measurement (t BIGINT, source INTEGER, reading REAL); "
             "CREATE TABLE public.status (t BIGINT, source INTEGER, word INTEGER); "
             "INSERT INTO public.measurement SELECT i * 1000, 1, i FROM "
             "generate_series(1, 3600) i; "
             "INSERT INTO public.status SELECT i * 1000, 1, i FROM generate_series(1, 3600) i"),
        QString());
    // The rows counted here have `t` from 1000 to 3600000, the first hour of 1970 in milliseconds,
    // and source 1, so a prune by age that reached the wrong schema would change this text.
    const QString before = Snapshot("public");
    // A monitor whose role may do anything in the database (here the superuser), with raw rows
    // past its retention, so that it prunes the server too.
    HistoryOptions options;
    options.location = Location(QLatin1String(PostgresServer::kRole),
                                QLatin1String(StoreLocation::kDefaultSchema), "beside");
    {
        HistoryRecorder recorder(options);
        QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
        recorder.SetSource(QStringLiteral("/dev/ttyS1"), 1);
        // One day beyond the 90 days for which raw rows are kept by default, so this row must
        // reach the server as a minute and then lose its raw form.
        const TimeMs old = MinuteOf(NowMs() - 91 * Retention::kDayMs);
        recorder.RecordMeasurement(Measurement(old));
        recorder.RecordStatus(StatusRecord{old, {}, {}});
        recorder.RecordMeasurement(Measurement(NowMs()));
        QVERIFY(recorder.Flush());
        // Its own old raw row pruned (after arriving as its minute): the prune has run.
        QTRY_COMPARE_WITH_TIMEOUT(Psql("SELECT count(*) FROM lumacor.minute"), QString("1"), 20000);
        // Of the two measurements recorded only the present one may remain. The wait happens while
        // the recorder is alive, since it does both the sending and the pruning.
        QTRY_COMPARE_WITH_TIMEOUT(Psql("SELECT count(*) FROM lumacor.measurement"), QString("1"),
                                  20000);
        QCOMPARE(faults.count(), 0);
    }
    QCOMPARE(Snapshot("public"), before);
    // A fixed number beside the comparison: two snapshots that were both empty would also be
    // equal, but could not give 3600.
    QCOMPARE(Psql("SELECT count(*) FROM public.measurement"), QString("3600"));
    // Set up on its first connection, in a schema of its own, with its marker.
    QCOMPARE(Psql("SELECT identity || ' ' || version FROM lumacor.lumacor_marker"),
             QString("lumacor history record 2"));
}

// Follows a store from absent to fed: the feeder is refused, the owner sets the store up, a second
// setup run finds nothing to do, and after the grants the feeder's rows arrive. The grants have to
// follow the setup, because `ON ALL TABLES IN SCHEMA` covers only tables that exist when it runs.
void TestHistoryCentralRoles::feederFeedsAStoreTheOwnerSetUp() {
    const StoreLocation feeder = Location(kFeeder, "fed", "fed");
    // Not set up yet: the feeder may not, and says who must; nothing is created.
    const QString absent = FirstFault(feeder);
    // Both parts are wanted: the monitor's own sentence about who must act, and the server's words
    // for why.
    QVERIFY2(absent.contains(QStringLiteral("尚未建立")) && absent.contains(kAdminSentence),
             qPrintable(absent));
    QVERIFY2(absent.contains(QLatin1String("permission denied")), qPrintable(absent));
    QCOMPARE(Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'fed'"), QString("0"));

    // The owner sets it up once, and says what it did; a second run has nothing to do.
    const auto [code, output] = Setup(Location(kOwner, "fed", "unused"));
    QVERIFY2(code == 0, qPrintable(output));
    // A sample of the steps reported, from the schema through a data table and the marker to the
    // version; not the full list of tables.
    for (const char* line :
         {"created schema \"fed\"", "created table \"fed\".\"measurement\"",
          "created table \"fed\".\"lumacor_marker\"", "marked the store as version 2"}) {
        QVERIFY2(output.contains(QLatin1String(line)), qPrintable(output));
    }
    const auto [again, nothing] = Setup(Location(kOwner, "fed", "unused"));
    QCOMPARE(again, 0);
    QVERIFY2(nothing.contains(QLatin1String("nothing to do")), qPrintable(nothing));
    QVERIFY(!nothing.contains(QLatin1String("created")));

    // The grants a DBA gives a feeding role: USAGE on the schema, SELECT and INSERT.
    QCOMPARE(Psql("GRANT USAGE ON SCHEMA fed TO feeder; "
                  "GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA fed TO feeder"),
             QString());
    HistoryOptions options;
    options.location = feeder;
    // A fresh file, because the one used by FirstFault above still holds the measurement and the
    // command recorded there.
    options.location.path = dir_.filePath("fed-2.sqlite");
    HistoryRecorder recorder(options);
    QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
    recorder.SetSource(QStringLiteral("/dev/ttyUSB0"), 3);
    const TimeMs now = NowMs();
    // Ten minutes back, so that the minute is over and its `minute` and `rejects` rows can be sent
    // during the test rather than after the current minute ends.
    const TimeMs earlier = MinuteOf(now) - 10 * 60000;  // minutes long closed
    recorder.RecordMeasurement(Measurement(earlier));
    recorder.CountRejectedReply(earlier);
    recorder.RecordMeasurement(Measurement(now));
    recorder.RecordEvent(EventRecord{now, EventKind::kAlarmRaised, QStringLiteral("控母过压")});
    recorder.RecordOperation(CommandKind::kSettings, QStringLiteral("设置"));
    QVERIFY(recorder.Flush());
    // Appended to a query on any of the tables, whose name it gives the alias `x`. Filtering by
    // device keeps the counts to the rows recorded here, whatever other sources the store has.
    const QString mine = QStringLiteral(
        " x JOIN fed.source s ON s.id = x.source "
        "WHERE s.device = '/dev/ttyUSB0'");
    // One table for each kind of data the feeder inserts. The tables are polled in turn, each with
    // up to 20 seconds, and the table's name is the message on failure.
    for (const char* table : {"measurement", "event", "command", "minute", "rejects"}) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            Psql(QStringLiteral("SELECT count(*) FROM fed.%1").arg(QLatin1String(table)) + mine) !=
                QLatin1String("0"),
            table, 20000);
    }
    // Exactly two, the earlier and the present measurement: a row sent twice would show here,
    // while the loop above asks only for more than none.
    QCOMPARE(Psql("SELECT count(*) FROM fed.measurement" + mine), QString("2"));
    QCOMPARE(Psql("SELECT sum(x.n) FROM fed.rejects" + mine), QString("1"));
    QCOMPARE(faults.count(), 0);
}

// Builds a complete store as the owner and strips it down to the first layout, then checks that
// the feeder leaves it as it is and names what is missing, and that a setup run by the owner
// upgrades it in place.
void TestHistoryCentralRoles::storeToBeMigratedSaysWhoMustDoIt() {
    QCOMPARE(Setup(Location(kOwner, "older", "unused")).first, 0);
    // A store of the first layout: the status table without the column a later one added, and
    // without the index by which readers find minutes by time.
    QCOMPARE(Psql("ALTER TABLE older.status DROP COLUMN settings; DROP INDEX older.minute_t; "
                  "ALTER TABLE older.lumacor_marker DROP COLUMN store; "
                  "UPDATE older.lumacor_marker SET version = 1; "
                  "GRANT USAGE ON SCHEMA older TO feeder; "
                  "GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA older TO feeder"),
             QString());
    const QString before = Snapshot("older");
    const QString text = FirstFault(Location(kFeeder, "older", "older"));
    QVERIFY2(text.contains(QStringLiteral("须迁移（缺少表 status 的列 settings）")) &&
                 text.contains(kAdminSentence),
             qPrintable(text));
    // The marker's row is part of the hash, so a version raised from 1 would show here as well as
    // an added column.
    QCOMPARE(Snapshot("older"), before);
    const auto [code, output] = Setup(Location(kOwner, "older", "unused"));
    QVERIFY2(code == 0 && output.contains(QLatin1String("added column status.settings")) &&
                 output.contains(QLatin1String("created index \"older\".\"minute_t\"")) &&
                 output.contains(QLatin1String("added column lumacor_marker.store")) &&
                 output.contains(QLatin1String("marked the store as version 2")),
             qPrintable(output));
    // Asks the server's catalogue rather than relying on the setup's own report that the column
    // was added.
    QCOMPARE(Psql("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                  "'older' AND table_name = 'status' AND column_name = 'settings'"),
             QString("1"));
}

// What has been sent must be tracked for each store, not for the file alone. Five rows go to the
// first store; the same file then gains a sixth and is pointed at a second store, which must end
// with 6. Were the first store's progress applied to the second, only the newest row would arrive
// and the count would stop at 1.
void TestHistoryCentralRoles::anotherStoreGetsAllTheFileHolds() {
    const auto count = [this](const char* schema) {
        return Psql(
            QStringLiteral("SELECT count(*) FROM %1.measurement").arg(QLatin1String(schema)));
    };
    HistoryOptions options;
    // The superuser role lets the recorder create each schema on its first connection, so neither
    // store needs a setup run.
    options.location = Location(QLatin1String(PostgresServer::kRole), "first_store", "moved");
    const TimeMs start = NowMs();
    {
        HistoryRecorder recorder(options);
        recorder.SetSource(QStringLiteral("/dev/ttyS20"), 1);
        for (int i = 0; i < 5; ++i) {
            // Each row gets a time of its own, from `start` to `start + 4`, and the later one
            // `start + 100`, so no two of the six share a source and a time.
            recorder.RecordMeasurement(Measurement(start + i));
        }
        QVERIFY(recorder.Flush());
        QTRY_COMPARE_WITH_TIMEOUT(count("first_store"), QString("5"), 15000);
    }
    // The same file now feeding a store set up anew (another schema, database or server): it
    // gets every row the file holds, not only those after what the first one had.
    options.location.schema = QStringLiteral("second_store");
    {
        HistoryRecorder recorder(options);
        recorder.SetSource(QStringLiteral("/dev/ttyS20"), 1);
        recorder.RecordMeasurement(Measurement(start + 100));
        QVERIFY(recorder.Flush());
        QTRY_COMPARE_WITH_TIMEOUT(count("second_store"), QString("6"), 15000);
    }
    // Still 5: the sixth row went only to the store now configured.
    QCOMPARE(count("first_store"), QString("5"));
}

void TestHistoryCentralRoles::storeNotProvenOursIsLeftAlone_data() {
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("prepare");
    // The order matters. All entries must be in the monitor's fault, the first also in the setup's
    // output, and the second in the reader's error where `readable` is false, so such a row needs
    // at least two entries.
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<bool>("readable");  // by --view-history and --export
    QTest::newRow("another program's tables")
        << "plant"
        << "CREATE SCHEMA plant; CREATE TABLE plant.measurement (t BIGINT, source INTEGER, "
           "v REAL); INSERT INTO plant.measurement SELECT i, 1, i FROM generate_series(1, 50) i"
        << QStringList{"数据库 record", "\"plant\".\"measurement\"", "不写入、不清理、不改动"}
        << false;
    // A marker table with the right name proves nothing by itself; here its identity is another
    // program's.
    QTest::newRow("a marker not ours")
        << "marked"
        << "CREATE SCHEMA marked; CREATE TABLE marked.lumacor_marker (identity TEXT, version "
           "INTEGER); INSERT INTO marked.lumacor_marker VALUES ('another program', 1)"
        << QStringList{"数据库 record", "\"marked\".\"lumacor_marker\"", "不写入、不清理、不改动"}
        << false;
    // The identity is the record's own, but version 99 is above the 2 that the setup writes.
    // Writing is refused, while reading is still allowed.
    QTest::newRow("a newer layout")
        << "future"
        << "SET ROLE dba; CREATE SCHEMA future; CREATE TABLE future.lumacor_marker (identity TEXT "
           "PRIMARY KEY, version INTEGER NOT NULL); INSERT INTO future.lumacor_marker VALUES "
           "('lumacor history record', 99)"
        << QStringList{"更新版本", "99", "请升级"} << true;
}

// Puts the same schema before the monitor, the setup and the reader in turn, comparing with the
// first snapshot after the two that could write. Acting as the superuser means that PostgreSQL's
// permissions cannot be what protects the tables.
void TestHistoryCentralRoles::storeNotProvenOursIsLeftAlone() {
    QFETCH(QString, schema);
    QFETCH(QString, prepare);
    QFETCH(QStringList, said);
    QFETCH(bool, readable);
    QCOMPARE(Psql(prepare), QString());
    const QString before = Snapshot(schema);
    // As the superuser, who could do anything there.
    const QString text = FirstFault(Location(QLatin1String(PostgresServer::kRole), schema, schema));
    for (const QString& words : said) {
        QVERIFY2(text.contains(words), qPrintable(text));
    }
    QCOMPARE(Snapshot(schema), before);
    // Nor does the setup, whoever runs it.
    const auto [code, output] = Setup(Location(QLatin1String(PostgresServer::kRole), schema, "-"));
    // 1 is the program's refusal; Setup gives -1 when the program did not finish.
    QCOMPARE(code, 1);
    QVERIFY2(output.contains(said.front()), qPrintable(output));
    QCOMPARE(Snapshot(schema), before);
    // A reader reads only the record: another program's tables are not shown as one.
    QString error;
    const bool opened =
        ReadStore::Open(Location(QLatin1String(PostgresServer::kRole), schema, "-"), &error)
            .has_value();
    QCOMPARE(opened, readable);
    if (!readable) {
        QVERIFY2(error.contains(said.at(1)), qPrintable(error));
    }
}

// The first four rows prepare a schema and differ in what the feeder lacks there. The last four
// fail while connecting, before any schema matters, so they need no preparation and may all name
// `fed`.
void TestHistoryCentralRoles::failureSaysWhatFailed_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("prepare");   // as the superuser; "setup": by the owner first
    QTest::addColumn<QString>("passLine");  // a pass file of its own, if any ("-": mode 0644)
    QTest::addColumn<QStringList>("said");
    QTest::newRow("no usage on the schema")
        << kFeeder << "record"
        << "nousage"
        << "setup"
        << "" << QStringList{"权限不足", "permission denied for schema nousage"};
    // The REVOKE must come after the GRANT on all tables, which would otherwise give the right
    // back. Only `command` is closed, so the fault has to name that table.
    QTest::newRow("no insert on one table")
        << kFeeder << "record"
        << "noinsert"
        << "setup;GRANT USAGE ON SCHEMA noinsert TO feeder; GRANT SELECT, INSERT ON ALL TABLES "
           "IN SCHEMA noinsert TO feeder; REVOKE INSERT ON noinsert.command FROM feeder"
        << "" << QStringList{"权限不足", "permission denied for table command"};
    QTest::newRow("a table missing")
        << kFeeder << "record"
        << "notable"
        << "setup;DROP TABLE notable.hour; GRANT USAGE ON SCHEMA notable TO feeder; GRANT SELECT, "
           "INSERT ON ALL TABLES IN SCHEMA notable TO feeder"
        << "" << QStringList{"缺少表 hour", kAdminSentence};
    QTest::newRow("an index missing")
        << kFeeder << "record"
        << "noindex"
        << "setup;DROP INDEX noindex.minute_t; GRANT USAGE ON SCHEMA noindex TO feeder; GRANT "
           "SELECT, INSERT ON ALL TABLES IN SCHEMA noindex TO feeder"
        << "" << QStringList{"缺少索引 minute_t", kAdminSentence};
    QTest::newRow("wrong password")
        << kFeeder << "record"
        << "fed"
        << ""
        << "*:*:*:feeder:Not-The-Password"
        << QStringList{"口令认证失败", "password authentication failed"};
    // The file written for "-" holds the correct password, so its mode is the only reason the
    // connection has none: libpq ignores a pass file that group or others can access.
    QTest::newRow("pass file others may read")
        << kFeeder << "record"
        << "fed"
        << ""
        << "-"
        << QStringList{"没有口令）：口令文件", "权限为 0644", "libpq 因此不使用它",
                       "no password supplied"};
    QTest::newRow("no such database")
        << kFeeder << "nosuchdb"
        << "fed"
        << ""
        << "" << QStringList{"数据库不存在", "database \"nosuchdb\" does not exist"};
    // "refused" is not written to a pass file; the test takes it as the sign to aim at a closed
    // port.
    QTest::newRow("nothing listening") << kFeeder << "record"
                                       << "fed"
                                       << ""
                                       << "refused" << QStringList{"服务器拒绝连接"};
}

void TestHistoryCentralRoles::failureSaysWhatFailed() {
    QFETCH(QString, user);
    QFETCH(QString, database);
    QFETCH(QString, schema);
    QFETCH(QString, prepare);
    QFETCH(QString, passLine);
    QFETCH(QStringList, said);
    if (prepare.startsWith(QLatin1String("setup"))) {
        QCOMPARE(Setup(Location(kOwner, schema, "unused")).first, 0);
        // Drops the six characters of "setup;". For a bare "setup", five characters long, the
        // result is empty and the next step is skipped.
        prepare = prepare.mid(6);
    }
    if (!prepare.isEmpty()) {
        QCOMPARE(Psql(prepare), QString());
    }
    // Using the row's tag as the file name gives each row a new local file, as FirstFault
    // requires.
    StoreLocation location = Location(user, schema, QTest::currentDataTag());
    location.database = database;
    QTemporaryDir dir;
    // Declared after `dir`, so it runs before the directory holding the temporary pass file is
    // removed. As a guard it also runs when a failed check returns early; otherwise later
    // connections would go on using this row's pass file.
    const auto restore =
        qScopeGuard([this] { qputenv("PGPASSFILE", server_.PassFile().toLocal8Bit()); });
    if (passLine == QLatin1String("refused")) {
        QTcpServer probe;  // a port nothing listens on once closed
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // The listener is closed when this block ends, before FirstFault tries to connect.
        location.port = probe.serverPort();
    } else if (!passLine.isEmpty()) {
        QFile pass(dir.filePath("pgpass"));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(passLine == QLatin1String("-")
                       ? QStringLiteral("*:*:*:feeder:%1\n").arg(kFeederPassword).toUtf8()
                       : passLine.toUtf8() + '\n');
        // Closing writes out the buffered line, so libpq finds the complete file when it connects.
        pass.close();
        // Owner-only access, mode 0600, lets libpq use the wrong password and reach the server's
        // rejection; adding read access for group and others gives the 0644 that the "-" row
        // expects in the message.
        QVERIFY(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                    (passLine == QLatin1String("-")
                                         ? QFile::ReadGroup | QFile::ReadOther
                                         : QFile::Permissions())));
        qputenv("PGPASSFILE", pass.fileName().toLocal8Bit());
    }
    const QString text = FirstFault(location);
    for (const QString& words : said) {
        QVERIFY2(text.contains(words), qPrintable(text));
    }
    // In every row the text must give the particular cause, not the general phrase that the
    // connection failed.
    QVERIFY2(!text.contains(QStringLiteral("无法连接")), qPrintable(text));
    // The fault's text must not carry the password, even in the row whose pass file contains it.
    QVERIFY(!text.contains(QLatin1String(kFeederPassword)));
}

QTEST_GUILESS_MAIN(TestHistoryCentralRoles)
#include "test_history_central_roles.moc"
