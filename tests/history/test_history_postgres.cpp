/*
 * Runs recorders against a real PostgreSQL server and checks that what they write to a local file
 * also arrives there, once, through outages, refused logins and shutdown. initTestCase starts one
 * server for the whole class and its tables are not emptied between tests, so several tests give
 * their recorder a device name of its own through SetSource and count the rows joined to it. Each
 * recorder gets its settings from Options(); Server() reads the result over a separate connection.
 * The password comes from the file named in PGPASSFILE, a setting of the whole process, so a test
 * that changes it must put it back.
 */
#include <QBuffer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>

#include "history/csv_export.h"
#include "history/forwarder.h"
#include "history/postgres_connection.h"
#include "history/retention.h"
#include "postgres_server.h"
#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;
using lumacor::history::test::PostgresServer;

class TestHistoryPostgres : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    // Needs to run before the other tests that send replies: it closes with an exact count of 21
    // over the whole measurement table. QTest runs the slots in the order declared here.
    void recordsReachTheServerOnce();
    void serverStoppedForAWhileLosesNothing();
    void refusedCredentialsNeverShowAPassword();
    void serverKeepsWhatTheLocalFileKeeps();
    void cleanStopForwardsTheLastRecords();
    void exitIsBoundedWhenTheServerStopsAnswering();
    void retriesBackOffAndNoticeTheReturn();
    void retryDelays_data();
    void retryDelays();

  private:
    HistoryOptions Options(const QString& localName) const;
    // Runs `sql` on the server, first column of each row.
    QVariantList Server(const QString& sql);
    bool WaitForServerRows(const QString& table, int rows, int timeoutMs);

    PostgresServer server_;
    QTemporaryDir dir_;
};

void TestHistoryPostgres::initTestCase() {
    if (!PostgresServer::Installed()) {
        QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
    }
    const QString error = server_.Start();
    QVERIFY2(error.isEmpty(), qPrintable(error + server_.Log()));
    qputenv("PGPASSFILE", server_.PassFile().toLocal8Bit());
}

void TestHistoryPostgres::cleanupTestCase() {
    server_.Stop();
}

HistoryOptions TestHistoryPostgres::Options(const QString& localName) const {
    HistoryOptions options;
    const ParsedLocation parsed = ParseStoreLocation(server_.Url(), dir_.filePath(localName));
    options.location = *parsed.location;
    // What the local file holds goes on to the server; these tests are about that forwarding,
    // not about how long replies wait in the writer's journal before they reach the file.
    options.journalCommitMs = 500;
    return options;
}

// Opens a fresh connection for each query. An empty list stands for a failed connection or query
// as well as for no rows, so callers that wait treat it as not there yet.
QVariantList TestHistoryPostgres::Server(const QString& sql) {
    QVariantList values;
    {
        QSqlDatabase db = AddPostgresConnection(Options("unused").location, "check");
        if (!db.open()) {
            qWarning() << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next()) {
                    values << query.value(0);
                }
            }
        }
    }
    // Comes after the inner block, where the query and the handle have been destroyed; removing a
    // connection still in use leaves its queries invalid and draws a warning.
    QSqlDatabase::removeDatabase("check");
    return values;
}

// Asks every 200 ms, up to 75 times for a limit of 15000. The limit adds up the pauses and not the
// time the queries take. More rows than asked for also pass, so a test for duplicates needs an
// exact count afterwards.
bool TestHistoryPostgres::WaitForServerRows(const QString& table, int rows, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 200) {
        const QVariantList count = Server(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        if (!count.isEmpty() && count.front().toInt() >= rows) {
            return true;
        }
        QTest::qWait(200);
    }
    return false;
}

void TestHistoryPostgres::recordsReachTheServerOnce() {
    const TimeMs start = NowMs();
    {
        HistoryRecorder recorder(Options("first.sqlite"));
        recorder.SetSource(QStringLiteral("/dev/ttyUSB3"), 9);
        QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
        for (int i = 0; i < 20; ++i) {
            MeasurementRecord m = Measurement(start + i);
            // The top bit is set so that a value beyond the signed 16-bit range makes the trip.
            // For i = 5 the register is 0x8005, the seventh group of the hex compared below, high
            // byte first.
            m.registers[6] = static_cast<std::uint16_t>(0x8000 | i);
            recorder.RecordMeasurement(m);
        }
        recorder.RecordEvent(EventRecord{start + 30, EventKind::kAlarmRaised, "控母过压"});
        recorder.RecordOperation(OperationRecord{
            start + 40, CommandKind::kRemoteControl, "3#模块 关机", {}, QByteArray("\x01\x05", 2)});
        QVERIFY(recorder.Flush());
        QVERIFY(WaitForServerRows("measurement", 20, 15000));
        QVERIFY(WaitForServerRows("command", 1, 5000));
        QCOMPARE(faults.count(), 0);
    }
    QCOMPARE(Server("SELECT count(*) FROM measurement WHERE t >= " + QString::number(start)),
             (QVariantList{20}));
    QCOMPARE(Server("SELECT encode(registers, 'hex') FROM measurement WHERE t = " +
                    QString::number(start + 5)),
             (QVariantList{QStringLiteral("00dc00dd00de00df00e000e1800500e3") +
                           QStringLiteral("00e400e500e600e700e800e900ea00eb00ec")}));
    QCOMPARE(Server("SELECT s.device || '#' || s.address FROM event e JOIN source s ON s.id = "
                    "e.source WHERE e.kind = 1"),
             (QVariantList{"/dev/ttyUSB3#9"}));
    QCOMPARE(Server("SELECT detail || ' ' || encode(frame, 'hex') FROM command"),
             (QVariantList{"3#模块 关机 0105"}));
    // The export reads the server as it reads a file.
    {
        QString error;
        std::optional<ReadStore> store = ReadStore::Open(Options("unused").location, &error);
        QVERIFY2(store, qPrintable(error));
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        QVERIFY2(ExportCsv(*store, ExportKind::kCommands, {}, csv, &error), qPrintable(error));
        QVERIFY2(csv.data().endsWith("3#模块 关机（帧 01 05）\r\n"), csv.data().constData());
        // The same buffer takes the second export. Clearing its bytes leaves the write position
        // where it was, so that has to go back to the start too.
        csv.buffer().clear();
        csv.seek(0);
        // Both ends of the range count: the replies at start and at start + 19 are among the 20
        // rows.
        QVERIFY2(ExportCsv(*store, ExportKind::kValues, {start, start + 19}, csv, &error),
                 qPrintable(error));
        QCOMPARE(csv.data().count("\r\n"), 21);  // header and 20 rows
    }
    // A second run on the same local file sends nothing twice.
    {
        // Same local file as the recorder above, so it holds 20 replies already on the server;
        // just the new one may travel, which makes 21.
        HistoryRecorder again(Options("first.sqlite"));
        again.RecordMeasurement(Measurement(NowMs()));
        QVERIFY(again.Flush());
        QVERIFY(WaitForServerRows("measurement", 21, 15000));
    }
    QCOMPARE(Server("SELECT count(*) FROM measurement"), (QVariantList{21}));
}

// Takes the server away in the middle of recording and brings it back. The replies go out as 25
// before the outage, 50 and 25 during it and 25 after, 125 in all, and each has to be found
// exactly once on the server.
void TestHistoryPostgres::serverStoppedForAWhileLosesNothing() {
    const QVariantList before = Server("SELECT count(*) FROM measurement");
    QVERIFY(!before.isEmpty());
    const int already = before.front().toInt();
    HistoryRecorder recorder(Options("stopped.sqlite"));
    recorder.SetSource(QStringLiteral("/dev/ttyS4"), 4);
    QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
    QSignalSpy restored(&recorder, &HistoryRecorder::centralRestored);
    QSignalSpy fileFaults(&recorder, &HistoryRecorder::faultReported);
    int sent = 0;
    const auto record = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // `sent` is both the reply's value and the running total. The 20 ms pause gives each
            // reply its own millisecond, which the count of distinct times further down depends
            // on.
            recorder.RecordMeasurement(Measurement(NowMs(), static_cast<std::uint16_t>(sent++)));
            QTest::qWait(20);
        }
    };
    record(25);
    QVERIFY(WaitForServerRows("measurement", already + 25, 15000));
    QVERIFY2(server_.Pause().isEmpty(), qPrintable(server_.Log()));
    record(50);  // a second of polling with the server gone, and more
    QTRY_VERIFY_WITH_TIMEOUT(faults.count() >= 1, 15000);
    QVERIFY(faults.front().front().toString().contains(server_.Url()));
    record(25);
    QVERIFY2(server_.Resume().isEmpty(), qPrintable(server_.Log()));
    record(25);
    QVERIFY(recorder.Flush());
    QVERIFY(WaitForServerRows("measurement", already + sent, 20000));
    QTest::qWait(1000);  // anything sent twice would show by now
    // A new text only when the reason changed (the connection dropped, then refused), never
    // the same one again while it retried; one return.
    QVERIFY2(faults.count() <= 2, qPrintable(QString::number(faults.count())));
    for (qsizetype i = 1; i < faults.count(); ++i) {
        QVERIFY(faults.at(i).front() != faults.at(i - 1).front());
    }
    for (const QList<QVariant>& fault : faults) {
        const QString text = fault.front().toString();
        QVERIFY2(text.contains(QStringLiteral("连接中断")) ||
                     text.contains(QStringLiteral("服务器拒绝连接")),
                 qPrintable(text));
    }
    QCOMPARE(restored.count(), 1);
    QVERIFY(restored.front().front().toString().startsWith(QStringLiteral("中心库已恢复")));
    QCOMPARE(fileFaults.count(), 0);
    QCOMPARE(Server("SELECT count(*) FROM measurement m JOIN source s ON s.id = m.source "
                    "WHERE s.device = '/dev/ttyS4'"),
             (QVariantList{sent}));
    // The plain count shows that the number is right; the distinct times show that a doubled reply
    // does not make up for a missing one.
    QCOMPARE(Server("SELECT count(DISTINCT t) FROM measurement m JOIN source s ON s.id = "
                    "m.source WHERE s.device = '/dev/ttyS4'"),
             (QVariantList{sent}));
    Peek local(dir_.filePath("stopped.sqlite"));
    QCOMPARE(local.Value("SELECT count(*) FROM measurement").toInt(), sent);
    // One loss and one return go into the local record, even when the reason changed and two fault
    // texts were signalled.
    QCOMPARE(local.Column("SELECT kind FROM event WHERE kind IN (13, 14) ORDER BY t"),
             (QVariantList{13, 14}));
}

void TestHistoryPostgres::refusedCredentialsNeverShowAPassword() {
    // A pass file with the wrong password: the server refuses, the record stays local.
    QTemporaryDir dir;
    const QString wrong = dir.filePath("pgpass");
    QFile file(wrong);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The stars match any host, port, database and user, so this password is offered for the
    // connection.
    file.write(QStringLiteral("*:*:*:*:Not-the-Password-42\n").toUtf8());
    file.close();
    // On Unix libpq ignores a password file that group or others can read. The login would then
    // fail for want of a password, with other words than the ones checked below.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", wrong.toLocal8Bit());
    {
        HistoryRecorder recorder(Options("refused.sqlite"));
        QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
        recorder.RecordMeasurement(Measurement(NowMs()));
        QVERIFY(recorder.Flush());
        QTRY_COMPARE_WITH_TIMEOUT(faults.count(), 1, 15000);
        const QString text = faults.front().front().toString();
        QVERIFY(text.contains(server_.Url()));
        // What failed in Chinese first, the server's own words after it.
        const qsizetype reason = text.indexOf(QStringLiteral("口令认证失败"));
        const qsizetype words = text.indexOf(QLatin1String("password authentication failed"));
        QVERIFY2(reason >= 0 && words > reason, qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("QPSQL")));
        QVERIFY(!text.contains(QLatin1String("Not-the-Password-42")));
        QVERIFY(!text.contains(QLatin1String(PostgresServer::kPassword)));
    }
    // Server() and the recorders of later tests need the right file again; `dir` and the wrong one
    // go when this test returns.
    qputenv("PGPASSFILE", server_.PassFile().toLocal8Bit());
    Peek local(dir_.filePath("refused.sqlite"));
    QCOMPARE(local.Value("SELECT count(*) FROM measurement").toInt(), 1);
}

void TestHistoryPostgres::serverKeepsWhatTheLocalFileKeeps() {
    const TimeMs now = NowMs();
    // Starting on a full minute keeps the three replies, at 0, 1 and 2 seconds, in one minute's
    // row. Their values 230, 231 and 232 give n = 3, minimum 230, mean 231 and maximum 232.
    const TimeMs old = MinuteOf(now - 91 * Retention::kDayMs);
    HistoryRecorder recorder(Options("retention.sqlite"));
    recorder.SetSource(QStringLiteral("/dev/ttyS7"), 7);
    for (int i = 0; i < 3; ++i) {
        recorder.RecordMeasurement(
            Measurement(old + 1000 * i, static_cast<std::uint16_t>(230 + i)));
    }
    recorder.RecordMeasurement(Measurement(now));
    recorder.CountRejectedReply(now);
    recorder.CountRejectedReply(now);
    QVERIFY(recorder.Flush());
    const QString mine = QStringLiteral(
        " JOIN source s ON s.id = x.source WHERE s.device = "
        "'/dev/ttyS7'");
    const auto count = [&](const QString& sql) {
        const QVariantList value = Server(sql + mine);
        // -1 for no answer: it matches none of the counts waited for, so a failed query is tried
        // again and not taken for zero.
        return value.isEmpty() ? -1 : value.front().toInt();
    };
    // The old replies arrive as their minute, the new one raw; old raw rows do not stay.
    QTRY_COMPARE_WITH_TIMEOUT(count("SELECT count(*) FROM minute x"), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(count("SELECT count(*) FROM measurement x"), 1, 20000);
    QCOMPARE(Server("SELECT x.n || ' ' || x.line1_a_min || ' ' || x.line1_a_mean || ' ' || "
                    "x.line1_a_max FROM minute x" +
                    mine),
             (QVariantList{"3 230 231 232"}));
    QTRY_COMPARE_WITH_TIMEOUT(count("SELECT sum(x.n) FROM rejects x"), 2, 20000);
}

void TestHistoryPostgres::cleanStopForwardsTheLastRecords() {
    const QString mine =
        QStringLiteral(" x JOIN source s ON s.id = x.source WHERE s.device = '/dev/ttyS9'");
    const TimeMs start = NowMs();
    {
        HistoryRecorder recorder(Options("clean-stop.sqlite"));
        recorder.SetSource(QStringLiteral("/dev/ttyS9"), 9);
        recorder.RecordMeasurement(Measurement(start));
        // Waits until the connection is up and the first reply has gone through, so the end of the
        // block tests forwarding and not connecting.
        QTRY_COMPARE_WITH_TIMEOUT(Server("SELECT count(*) FROM measurement" + mine),
                                  (QVariantList{1}), 15000);
        // Connected and idle; the last reply and the stop come just before the end.
        recorder.RecordMeasurement(Measurement(start + 1000));
        // No Flush() follows: the destructor at the end of the block has to save and forward both
        // records.
        recorder.RecordOperation(CommandKind::kStop, QStringLiteral("lumacor 退出"));
    }
    // Asked once with no wait, because forwarding must be done by the time the destructor returns.
    QCOMPARE(Server("SELECT count(*) FROM measurement" + mine), (QVariantList{2}));
    QCOMPARE(Server("SELECT x.detail FROM command" + mine + " AND x.kind = 5"),
             (QVariantList{"lumacor 退出"}));
}

void TestHistoryPostgres::exitIsBoundedWhenTheServerStopsAnswering() {
    auto recorder = std::make_unique<HistoryRecorder>(Options("hung.sqlite"));
    recorder->SetSource(QStringLiteral("/dev/ttyS10"), 10);
    recorder->RecordMeasurement(Measurement(NowMs()));
    QTRY_COMPARE_WITH_TIMEOUT(Server("SELECT count(*) FROM measurement x JOIN source s ON s.id = "
                                     "x.source WHERE s.device = '/dev/ttyS10'"),
                              (QVariantList{1}), 15000);
    const QList<qint64> processes = server_.Processes();
    QVERIFY(processes.size() > 1);
    // Set before the first stop: a failure below must not leave the server stopped for the
    // tests after this one.
    const auto resume = qScopeGuard([&processes] {
        // Also runs after a test that passes, when the processes have been woken already; SIGCONT
        // does nothing to a running process. `processes` is declared before the guard and so
        // outlives it.
        for (const qint64 pid : processes) {
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        }
    });
    for (const qint64 pid : processes) {
        // A worker of the server may have ended since the list was read.
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGSTOP) == 0 || errno == ESRCH);
    }
    // Something to send, to a server that holds its connection open and answers nothing.
    recorder->RecordMeasurement(Measurement(NowMs()));
    // The server cannot answer here, so a flush that succeeds has to concern the local file.
    QVERIFY(recorder->Flush());
    QElapsedTimer exit;
    exit.start();
    recorder.reset();
    // The forwarding bound and a little; without it, this waits for ever.
    QVERIFY2(exit.elapsed() < HistoryRecorder::kForwardOnStopMs + 1500,
             qPrintable(QString::number(exit.elapsed())));
    // The server answering again ends the thread that was let go, and nothing stays behind.
    for (const qint64 pid : processes) {
        ::kill(static_cast<pid_t>(pid), SIGCONT);
    }
    QCOMPARE(Forwarder::ReapLetGo(15000), 0);
}

void TestHistoryPostgres::retriesBackOffAndNoticeTheReturn() {
    // A role the server refuses (wrong password): each try is a FATAL line in its log.
    QCOMPARE(server_.AddRole("backoff", "Right-Password-1",
                             "GRANT USAGE ON SCHEMA lumacor TO backoff; GRANT SELECT, INSERT ON "
                             "ALL TABLES IN SCHEMA lumacor TO backoff"),
             QString());
    QTemporaryDir dir;
    const QString passFile = dir.filePath("pgpass");
    const auto writePass = [&](const char* password) {
        QFile file(passFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("*:*:*:backoff:%1\n").arg(QLatin1String(password)).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    writePass("Wrong-Password-1");
    qputenv("PGPASSFILE", passFile.toLocal8Bit());
    // Declared before the recorder and therefore run after its destructor: the variable names the
    // test's own pass file for as long as the recorder lives.
    const auto restore =
        qScopeGuard([this] { qputenv("PGPASSFILE", server_.PassFile().toLocal8Bit()); });
    const auto tries = [this] {
        return server_.Log().count(
            QLatin1String("password authentication failed for user \"backoff\""));
    };
    HistoryOptions options = Options("backoff.sqlite");
    options.location.user = QStringLiteral("backoff");
    // The real policy scaled down: every 200 ms for 2 s, then every 1.5 s.
    options.centralRetry = CentralRetry{200, 2000, 1500};
    HistoryRecorder recorder(options);
    QSignalSpy faults(&recorder, &HistoryRecorder::centralFault);
    QSignalSpy restored(&recorder, &HistoryRecorder::centralRestored);
    QTRY_COMPARE_WITH_TIMEOUT(faults.count(), 1, 10000);  // the failure begins
    const int first = tries();
    // 1800 ms stays inside the fast part: one try each 200 ms makes about nine, and five are asked
    // for, which leaves room for the time a login takes.
    QTest::qWait(1800);
    const int fast = tries() - first;
    QTest::qWait(700);  // past the fast part
    const int slowFrom = tries();
    // 4500 ms holds three waits of 1500; 2 and 4 are allowed too, since the window may begin
    // anywhere between two tries.
    QTest::qWait(4500);
    const int slow = tries() - slowFrom;
    QVERIFY2(fast >= 5, qPrintable(QString::number(fast)));
    QVERIFY2(slow >= 2 && slow <= 4, qPrintable(QString::number(slow)));
    QCOMPARE(faults.count(), 1);  // the same reason each time: told once
    // Nothing tells the recorder about the new password; its next regular try finds it. The slow
    // wait of 1500 ms plus 1000 for the login bounds the return.
    writePass("Right-Password-1");
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 1500 + 1000);
    QVERIFY(back.elapsed() <= 1500 + 1000);
}

// The rows on either side of the minute pin the boundary: 59999 still gives 2000 and 60000 already
// gives 30000. The failing times are spelled as qint64 because a streamed value must have its
// column's type.
void TestHistoryPostgres::retryDelays_data() {
    QTest::addColumn<qint64>("failingForMs");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("first failure") << qint64{0} << 2000;
    QTest::newRow("just under a minute") << qint64{59999} << 2000;
    QTest::newRow("a minute") << qint64{60000} << 30000;
    QTest::newRow("a day") << qint64{86400000} << 30000;
}

void TestHistoryPostgres::retryDelays() {
    QFETCH(qint64, failingForMs);
    QFETCH(int, delayMs);
    QCOMPARE(RetryDelayMs(CentralRetry{}, failingForMs), delayMs);
}

QTEST_GUILESS_MAIN(TestHistoryPostgres)
#include "test_history_postgres.moc"
