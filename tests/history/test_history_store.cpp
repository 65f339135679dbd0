/*
 * Puts records in through HistoryRecorder, or lower down through RecordQueue, HistoryWriter and
 * SqliteStore, then reads the resulting SQLite file back through Peek with plain SQL, so that the
 * stored form is tested and not just the API. Where a recorder's file is read back, Flush comes
 * first, since rows may otherwise still be on their way to disk. The tests that write share one
 * temporary directory under distinct file names, except the file-mode test, which has a directory
 * of its own. Connections opened by hand are closed and removed by name before the next step uses
 * the file.
 */
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <barrier>
#include <thread>

#include "history/history_writer.h"
#include "history/record_blobs.h"
#include "history/record_queue.h"
#include "history/retention.h"
#include "history/sqlite_store.h"
#include "history/store_location.h"
#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;

namespace {
// Recent times, so that retention leaves the rows raw: a whole minute a little while ago.
const TimeMs kBase = MinuteOf(NowMs() - 3600000);
}  // namespace

// Qt Test runs each private slot as a test, and runs a slot ending in _data first to supply the
// rows for the slot of the same name. A new test therefore has to be declared here as a private
// slot, or it will not run.
class TestHistoryStore : public QObject {
    Q_OBJECT

  private slots:
    void everyKindOfRecordIsKept();
    void clockSteppedBackNeverReordersOrOverwrites();
    void twoMonitorsOnOneFileBothRecord();
    void rejectedRepliesAreCountedPerMinute();
    void oldRawRowsBecomeMinuteAggregates();
    void queueKeepsTheNewestAndCountsWhatItLetGo();
    void writerCommitsByItselfAndSleepsWhenIdle();
    void storeLocation_data();
    void storeLocation();
    void noHistoryRecordsNothing();
    void fileOfTheFirstVersionGainsTheStatusSettings();
    void aRefusedRecordHoldsUpNothing();
#ifdef Q_OS_UNIX
    // POSIX modes; on Windows the record's privacy is the user's profile folder's own.
    void fileModes_data();
    void fileModes();
#endif
    void namedFileInAMissingFolder();
    void twoMonitorsCreateOneFileAtOnce();
    void clockAdjustedWhileRecording_data();
    void clockAdjustedWhileRecording();

  private:
    // Lives as long as the test object, so files stay in place across slots and a reused file name
    // would meet the earlier test's rows.
    QTemporaryDir dir_;
    // Only builds the path; nothing is created, which the tests of missing files and folders rely
    // on.
    QString File(const char* name) const {
        return dir_.filePath(QLatin1String(name));
    }
};

// Records one of each kind with values chosen to show packing mistakes, then checks the columns as
// stored. The SQL spells the kinds as bare numbers, so renumbering an enum that is already on disk
// fails here.
void TestHistoryStore::everyKindOfRecordIsKept() {
    const QString path = File("kinds.sqlite");
    {
        HistoryRecorder recorder(FileOptions(path));
        // Set before any record, because the check further down expects all five tables to point
        // at one single source row.
        recorder.SetSource(QStringLiteral("/dev/ttyUSB0"), 7);
        QSignalSpy measured(&recorder, &HistoryRecorder::measurementRecorded);
        MeasurementRecord m = Measurement(kBase + 1000);
        m.registers[6] = 0x8000 | 125;  // a discharging battery: sign and magnitude
        m.settings.acSupplyMode = 3;
        m.settings.cellCountIndex = 2;
        recorder.RecordMeasurement(m);
        StatusRecord s;
        s.time = kBase + 2000;
        // The first and last of the sixteen bytes are set, so a blob that is cut short or reversed
        // would not match.
        s.stateBytes[0] = 0x81;
        s.stateBytes[15] = 0x7F;
        s.settings.batteryGroupIndex = 1;
        recorder.RecordStatus(s);
        CellsRecord c;
        c.time = kBase + 3000;
        c.group = 2;
        c.cellCount = 19;
        // Index 18 is the last of the 19 cells in use, the one that an off-by-one in the stored
        // length would lose.
        c.cells[18] = 135;
        recorder.RecordCells(c);
        recorder.RecordEvent(
            EventRecord{kBase + 4000, EventKind::kAlarmRaised, QStringLiteral("一段母线欠压")});
        // The bytes 0 and 245 are the set value 245 with the high byte first, which is why the
        // stored hex reads 00F5 near its end.
        const std::array<std::uint8_t, 8> frame{1, 6, 0, 1, 0, 245, 0x12, 0x34};
        recorder.RecordOperation(CommandKind::kSetPoint, QStringLiteral("均充电压 245 V"), frame);
        // This overload takes a complete record with its own time and user name. Its empty frame
        // must come back as NULL, not as an empty blob.
        recorder.RecordOperation(OperationRecord{kBase + 5000,
                                                 CommandKind::kAcknowledge,
                                                 QStringLiteral("一段母线欠压"),
                                                 QStringLiteral("张三"),
                                                 {}});
        // Waits until the queued records are kept; the closing brace then destroys the recorder
        // before the file is read.
        QVERIFY(recorder.Flush());
        QCOMPARE(measured.count(), 1);
    }
    Peek peek(path);
    QVERIFY(peek.Ok());
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 1);
    const Registers registers =
        RegistersFromBlob(peek.Value("SELECT registers FROM measurement").toByteArray());
    QCOMPARE(registers[0], std::uint16_t{220});
    QCOMPARE(registers[6], std::uint16_t{0x8000 | 125});
    QCOMPARE(registers[16], std::uint16_t{236});
    // Registers 0 to 16 make 17 values of two bytes each, hence 34 bytes.
    QCOMPARE(peek.Value("SELECT length(registers) FROM measurement").toInt(), 34);
    const RecordedSettings settings =
        UnpackSettings(peek.Value("SELECT settings FROM measurement").toInt());
    QCOMPARE(settings.acSupplyMode, std::uint8_t{3});
    QCOMPARE(settings.cellCountIndex, std::uint8_t{2});
    // The expected text is 81, fourteen times 00, then 7F: 16 bytes as 32 hex digits.
    QCOMPARE(peek.Value("SELECT hex(bytes) FROM status").toString(),
             QStringLiteral("81") + QStringLiteral("00").repeated(14) + QStringLiteral("7F"));
    QCOMPARE(UnpackSettings(peek.Value("SELECT settings FROM status").toInt()).batteryGroupIndex,
             std::uint8_t{1});
    // One byte is stored for each cell in use, so a cell count of 19 gives a blob of length 19.
    QCOMPARE(
        peek.Value("SELECT grp || '/' || cell_count || '/' || length(volts) FROM cells").toString(),
        QStringLiteral("2/19/19"));
    QCOMPARE(peek.Value("SELECT detail FROM event WHERE kind = 1").toString(),
             QStringLiteral("一段母线欠压"));
    QCOMPARE(peek.Value("SELECT hex(frame) FROM command WHERE kind = 1").toString(),
             QStringLiteral("0106000100F51234"));
    QCOMPARE(peek.Value("SELECT user_name FROM command WHERE kind = 6").toString(),
             QStringLiteral("张三"));
    QVERIFY(peek.Value("SELECT frame FROM command WHERE kind = 6").isNull());
    // Every row names where it came from.
    QCOMPARE(peek.Value("SELECT count(DISTINCT source) FROM (SELECT source FROM measurement "
                        "UNION ALL SELECT source FROM status UNION ALL SELECT source FROM "
                        "cells UNION ALL SELECT source FROM event UNION ALL SELECT source "
                        "FROM command)")
                 .toInt(),
             1);
    // The test sets only device and address; the host name has to be filled in by the recorder.
    QCOMPARE(peek.Value("SELECT device || '#' || address || '#' || host FROM source").toString(),
             QStringLiteral("/dev/ttyUSB0#7#") + QSysInfo::machineHostName());
    QCOMPARE(peek.Value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
}

// The row time t must keep rising even when the clock does not. A record whose clock reading is
// not later than the last row is stored one millisecond after that row, and its real reading goes
// into the clock column.
void TestHistoryStore::clockSteppedBackNeverReordersOrOverwrites() {
    const QString path = File("clock.sqlite");
    {
        HistoryRecorder recorder(FileOptions(path));
        recorder.RecordMeasurement(Measurement(kBase + 50000, 1));
        recorder.RecordMeasurement(Measurement(kBase + 51000, 2));
        recorder.RecordMeasurement(Measurement(kBase + 20000, 3));  // the clock went back 31 s
        recorder.RecordMeasurement(Measurement(kBase + 21000, 4));
        QVERIFY(recorder.Flush());
    }
    Peek peek(path);
    const QString since = QString::number(kBase);
    // The last row before the step is at 51000, so the readings 20000 and 21000 become 51001 and
    // 51002.
    QCOMPARE(peek.Column("SELECT t - " + since + " FROM measurement ORDER BY t"),
             (QVariantList{50000, 51000, 51001, 51002}));
    // The clock column is NULL while t is the true reading, so coalesce gives back what the clock
    // said for each row: 50000, 51000, 20000, 21000.
    QCOMPARE(peek.Column("SELECT coalesce(clock, t) - " + since + " FROM measurement ORDER BY t"),
             (QVariantList{50000, 51000, 20000, 21000}));
    // Recording order kept: the first register says which record a row is.
    QCOMPARE(peek.Column("SELECT unicode(substr(registers, 2, 1)) FROM measurement ORDER BY t"),
             (QVariantList{1, 2, 3, 4}));
    // The step is noted once, at the record that went back; the next one, at 21000, is still
    // behind the last row but runs forward again and adds no second event.
    QCOMPARE(peek.Value("SELECT count(*) FROM event WHERE kind = 11").toInt(), 1);
}

void TestHistoryStore::twoMonitorsOnOneFileBothRecord() {
    const QString path = File("shared.sqlite");
    {
        // Each recorder works on the file by itself, as two running programs would, so their
        // writes compete for the same database.
        HistoryRecorder first(FileOptions(path));
        HistoryRecorder second(FileOptions(path));
        first.SetSource(QStringLiteral("/dev/ttyS1"), 1);
        second.SetSource(QStringLiteral("/dev/ttyS2"), 2);
        for (int i = 0; i < 200; ++i) {
            first.RecordMeasurement(Measurement(kBase + 10 * i));
            // Equal times from two sources must not replace one another: the test expects all 400
            // rows, 200 for each source.
            second.RecordMeasurement(Measurement(kBase + 10 * i));  // the same millisecond
            if (i % 50 == 0) {
                // The pauses at 0, 50, 100 and 150 let the event loop run and give both recorders
                // time to write in between, so the work does not all fall into the final Flush
                // calls.
                QTest::qWait(30);
            }
        }
        QVERIFY(first.Flush());
        QVERIFY(second.Flush());
    }
    Peek peek(path);
    QCOMPARE(peek.Column("SELECT count(*) FROM measurement GROUP BY source"),
             (QVariantList{200, 200}));
    QCOMPARE(peek.Column("SELECT address FROM source ORDER BY address"), (QVariantList{1, 2}));
    // Row counts alone would not reveal damage to the file's pages or indexes, so SQLite checks
    // its own structure as well.
    QCOMPARE(peek.Value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
}

void TestHistoryStore::rejectedRepliesAreCountedPerMinute() {
    const QString path = File("rejects.sqlite");
    {
        HistoryRecorder recorder(FileOptions(path));
        // kBase is a whole minute, so 0, 10000 and 59999 fall into the first minute and 60000
        // opens the next, giving counts of 3 and 1.
        for (const TimeMs t : {0, 10000, 59999, 60000}) {
            recorder.CountRejectedReply(kBase + t);
        }
        // A good reply in the same minute must neither be lost nor change the count of rejected
        // ones.
        recorder.RecordMeasurement(Measurement(kBase + 5000));
        QVERIFY(recorder.Flush());
    }
    Peek peek(path);
    QCOMPARE(peek.Column("SELECT (t - " + QString::number(kBase) +
                         ") || ':' || n FROM rejects "
                         "ORDER BY t"),
             (QVariantList{"0:3", "60000:1"}));
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 1);
}

// Writes rows 91 days old beside one from now, runs retention with a limit of 90 days, and checks
// that the old raw rows are replaced by one row per minute while events stay. A second run far in
// the future checks that the aggregates expire in turn.
void TestHistoryStore::oldRawRowsBecomeMinuteAggregates() {
    const QString path = File("retention.sqlite");
    // Read once and used again for the retention run, so that the age of the rows is fixed however
    // long the test takes.
    const TimeMs now = NowMs();
    // Rounded to the minute so that the offsets 0, 1000 and 2000 are sure to share one aggregate;
    // unrounded, they could fall on both sides of a minute boundary.
    const TimeMs old = MinuteOf(now - 91 * Retention::kDayMs);
    {
        HistoryRecorder recorder(FileOptions(path, 90));
        // Three replies in one old minute: battery current +2.0, -1.5, +0.4 A (tenths).
        const std::array<std::uint16_t, 3> battery{20, 0x8000 | 15, 4};
        for (int i = 0; i < 3; ++i) {
            MeasurementRecord m = Measurement(old + 1000 * i, static_cast<std::uint16_t>(230 + i));
            // The middle value is 15 with the sign bit set. Taken as a plain unsigned number it
            // would be 32783 and spoil the maximum and the mean.
            m.registers[6] = battery[static_cast<std::size_t>(i)];
            recorder.RecordMeasurement(m);
        }
        // Exactly 60000 later, this reading belongs to the following minute and must get a row of
        // its own.
        recorder.RecordMeasurement(Measurement(old + 60000));  // the next old minute
        StatusRecord status;
        status.time = old;
        recorder.RecordStatus(status);
        CellsRecord cells;
        cells.time = old + 500;
        cells.cells.fill(130);
        recorder.RecordCells(cells);
        cells.time = old + 1500;
        cells.cells.fill(134);
        recorder.RecordCells(cells);
        recorder.RecordEvent(EventRecord{old, EventKind::kModuleOff, QStringLiteral("3#模块")});
        recorder.RecordMeasurement(Measurement(now));  // recent: stays raw
        QVERIFY(recorder.Flush());
    }
    {
        // The connection lives in an inner block because removeDatabase may only be called once no
        // QSqlDatabase object for that name is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "prune");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // Works on its own connection after the recorder is gone, and takes the time as an
        // argument, which lets the test choose any moment.
        Retention(db, 90).RunToEnd(now);
        db.close();
    }
    QSqlDatabase::removeDatabase("prune");
    Peek peek(path);
    QCOMPARE(peek.Column("SELECT t FROM measurement"), (QVariantList{now}));
    QCOMPARE(peek.Value("SELECT count(*) FROM status").toInt(), 0);
    QCOMPARE(peek.Value("SELECT count(*) FROM cells").toInt(), 0);
    QCOMPARE(peek.Value("SELECT count(*) FROM event WHERE kind = 4").toInt(), 1);  // kept for ever
    QCOMPARE(peek.Column("SELECT t - " + QString::number(old) + " FROM minute ORDER BY t"),
             (QVariantList{0, 60000}));
    // Three readings give currents of 230, 231 and 232, and battery values of 20, -15 and 4:
    // minimum -15, maximum 20, mean 9 / 3 = 3. The mean is right only if the sign is decoded
    // before adding.
    QCOMPARE(peek.Value("SELECT n || ' ' || line1_a_min || ' ' || line1_a_mean || ' ' || "
                        "line1_a_max || ' ' || s1_battery_a_min || ' ' || s1_battery_a_mean || "
                        "' ' || s1_battery_a_max FROM minute ORDER BY t")
                 .toString(),
             QStringLiteral("3 230 231 232 -15 3 20"));
    // The two cell records hold 130 and 134, so the first byte of each blob is hex 82 for the
    // minimum, 84 for the mean of 132 and 86 for the maximum.
    QCOMPARE(peek.Value("SELECT n || ' ' || hex(substr(volts_min, 1, 1)) || ' ' || "
                        "hex(substr(volts_mean, 1, 1)) || ' ' || hex(substr(volts_max, 1, 1)) "
                        "FROM cells_minute")
                 .toString(),
             QStringLiteral("2 82 84 86"));
    // Aggregates past ten years go too.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "prune");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // This puts the limit at old + 60001. The minute at old must go, while the one at old +
        // 60000 must stay although its start is one millisecond past the limit.
        Retention(db, 90).RunToEnd(old + Retention::kAggregateKeepMs + 60001);
        db.close();
    }
    QSqlDatabase::removeDatabase("prune");
    // Only the oldest row is compared: by the time of this second run the row recorded at now is
    // itself past 90 days and may have a minute row too.
    QCOMPARE(peek.Column("SELECT t - " + QString::number(old) + " FROM minute ORDER BY t LIMIT 1"),
             (QVariantList{60000}));
}

// The queue holds three records. Pushing times 1 to 5 drops 1 and 2 from the old end, and the drop
// report gives their count and their first and last times.
void TestHistoryStore::queueKeepsTheNewestAndCountsWhatItLetGo() {
    RecordQueue queue(3);
    auto source = std::make_shared<const SourceKey>();
    for (TimeMs t = 1; t <= 5; ++t) {
        queue.Push({source, RejectedReply{t}});
    }
    DroppedRecords dropped;
    const std::vector<QueuedRecord> taken =
        queue.TakeBatch(RecordQueue::Clock::now(), RecordQueue::Clock::duration::zero(), &dropped);
    QCOMPARE(taken.size(), std::size_t{3});
    QCOMPARE(RecordTime(taken.front().record), TimeMs{3});
    QCOMPARE(dropped.count, std::size_t{2});
    QCOMPARE(dropped.first, TimeMs{1});
    QCOMPARE(dropped.last, TimeMs{2});
    // Records that were taken but not written could still be lost, so waiting for them has to fail
    // until the consumer calls MarkKept with their number.
    QVERIFY(!queue.WaitKept(0));  // taken is not yet kept
    queue.MarkKept(taken.size());
    QVERIFY(queue.WaitKept(0));
}

// No flush: the first push wakes the writer, which journals the batch and commits it on its
// own when the journal's interval is up; then, with nothing queued, it is not woken again
// (retention is not due for a minute).
void TestHistoryStore::writerCommitsByItselfAndSleepsWhenIdle() {
    const QString path = File("idle.sqlite");
    auto queue = std::make_shared<RecordQueue>();
    HistoryOptions options = FileOptions(path);
    // Long enough for both pushes to end up in the same commit, and well within the 3000 ms the
    // checks below allow.
    options.journalCommitMs = 1000;
    HistoryWriter writer(options, queue);
    writer.start();
    auto source = std::make_shared<const SourceKey>();
    queue->Push({source, Measurement(kBase)});
    queue->Push({source, Measurement(kBase + 1000)});
    // Counts through a fresh connection, which sees committed rows only. Before the writer has
    // made the file the answer is 0, so polling can begin at once.
    const auto committed = [&path] {
        if (!QFileInfo::exists(path)) {
            return 0;
        }
        return Peek(path).Value("SELECT count(*) FROM measurement").toInt();
    };
    QTRY_COMPARE_WITH_TIMEOUT(committed(), 2, 3000);
    // Taken only after both rows are visible, so that the wake-ups for the first batch are already
    // behind and any further one would be needless.
    const std::size_t wakeups = queue->WriterWakeups();
    QTest::qWait(1500);  // six looks of a writer on a 250 ms timer
    QCOMPARE(queue->WriterWakeups(), wakeups);
    queue->Push({source, Measurement(kBase + 2000)});
    QTRY_COMPARE_WITH_TIMEOUT(committed(), 3, 3000);
    // One wake-up for the push and its gathering, one for the commit it held back.
    QCOMPARE(queue->WriterWakeups(), wakeups + 2);
}

// The display column is the normal form of the location: the port is always written out, and the
// schema is left out when it is the default one. Refused rows leave it empty, as it is not
// compared for them.
void TestHistoryStore::storeLocation_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("display");
    QTest::newRow("file") << "/tmp/x.sqlite" << true << "/tmp/x.sqlite";
    QTest::newRow("postgres with port") << "postgresql://scada@db.example:6543/plant" << true
                                        << "postgresql://scada@db.example:6543/plant";
    // With no port given, the display has to show 5432, the standard PostgreSQL port.
    QTest::newRow("postgres default port")
        << "postgresql://scada@10.0.0.5/plant" << true << "postgresql://scada@10.0.0.5:5432/plant";
    QTest::newRow("password refused") << "postgresql://scada:s3cret@db/plant" << false << "";
    QTest::newRow("empty password refused") << "postgresql://scada:@db/plant" << false << "";
    QTest::newRow("options refused")
        << "postgresql://scada@db/plant?sslmode=disable" << false << "";
    QTest::newRow("schema of its own") << "postgresql://scada@db/plant?schema=dc_panels" << true
                                       << "postgresql://scada@db:5432/plant?schema=dc_panels";
    // Naming the default schema gives the same location as leaving it out, so the display drops
    // it.
    QTest::newRow("default schema named") << "postgresql://scada@db/plant?schema=lumacor" << true
                                          << "postgresql://scada@db:5432/plant";
    QTest::newRow("schema and another option")
        << "postgresql://scada@db/plant?schema=x&sslmode=disable" << false << "";
    // The %22 is a percent-encoded double quote; the check has to hold for the decoded name as
    // well.
    QTest::newRow("schema quoted") << "postgresql://scada@db/plant?schema=%22x%22" << false << "";
    QTest::newRow("schema with a space")
        << "postgresql://scada@db/plant?schema=a%20b" << false << "";
    QTest::newRow("schema with a semicolon")
        << "postgresql://scada@db/plant?schema=x;drop" << false << "";
    QTest::newRow("schema upper case")
        << "postgresql://scada@db/plant?schema=Panels" << false << "";
    QTest::newRow("schema of the system")
        << "postgresql://scada@db/plant?schema=pg_catalog" << false << "";
    QTest::newRow("schema empty") << "postgresql://scada@db/plant?schema=" << false << "";
    QTest::newRow("no user") << "postgresql://db/plant" << false << "";
    QTest::newRow("no database") << "postgresql://scada@db/" << false << "";
    QTest::newRow("other scheme") << "mysql://scada@db/plant" << false << "";
}

// A location and an error text exclude each other: accepted text gives a location and an empty
// error, refused text gives no location and a reason.
void TestHistoryStore::storeLocation() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, display);
    const ParsedLocation parsed = ParseStoreLocation(text, QStringLiteral("/tmp/local.sqlite"));
    QCOMPARE(parsed.location.has_value(), ok);
    if (ok) {
        // A file is shown as the system writes paths (backslashes on Windows).
        if (parsed.location->kind == StoreLocation::Kind::kSqliteFile) {
            display = QDir::toNativeSeparators(display);
        }
        QCOMPARE(parsed.location->Display(), display);
        QVERIFY(parsed.error.isEmpty());
    } else {
        QVERIFY(!parsed.error.isEmpty());
        // The error text may be shown or logged, so it must not repeat a password typed into the
        // location.
        QVERIFY(!parsed.error.contains(QLatin1String("s3cret")));
    }
}

// With history switched off, recording is still allowed but has no effect: Flush succeeds even
// with no time to wait, as nothing is pending, and no file appears.
void TestHistoryStore::noHistoryRecordsNothing() {
    const QString path = File("off.sqlite");
    HistoryOptions options = FileOptions(path);
    options.enabled = false;
    HistoryRecorder recorder(options);
    recorder.RecordMeasurement(Measurement(1000));
    QVERIFY(recorder.Flush(0));
    QVERIFY(!QFileInfo::exists(path));
}

// Builds a version 1 file by hand whose status table has no settings column, then records into it.
// Opening must upgrade the file in place, keep the old row and report no fault.
void TestHistoryStore::fileOfTheFirstVersionGainsTheStatusSettings() {
    const QString path = File("version1.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "v1");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const char* sql : {
                 "PRAGMA application_id=1280131922",
                 "PRAGMA user_version=1",
                 "CREATE TABLE status (t INTEGER PRIMARY KEY, clock INTEGER, source INTEGER NOT "
                 "NULL, bytes BLOB NOT NULL)",
             }) {
            QVERIFY2(query.exec(QLatin1String(sql)), sql);
        }
        // One second older than the record to come, so ordering by t puts the old row first.
        QVERIFY(query.exec(
            QStringLiteral("INSERT INTO status VALUES (%1, NULL, 1, x'00')").arg(kBase - 1000)));
        db.close();
    }
    QSqlDatabase::removeDatabase("v1");
    {
        HistoryRecorder recorder(FileOptions(path));
        QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
        StatusRecord status;
        status.time = kBase;
        status.settings.batteryGroupIndex = 1;
        recorder.RecordStatus(status);
        QVERIFY(recorder.Flush());
        QCOMPARE(faults.count(), 0);
    }
    Peek peek(path);
    // The old row gets 1, while the new one packs to 1 + 4 + 8 = 13, so the two cannot be mistaken
    // for each other.
    QCOMPARE(peek.Column("SELECT settings FROM status ORDER BY t"),
             (QVariantList{1, 1 | 1 << 2 | 1 << 3}));  // the old row the default, the new its own
    QCOMPARE(peek.Value("PRAGMA user_version").toInt(), schema::kVersion);
}

void TestHistoryStore::aRefusedRecordHoldsUpNothing() {
    // A file whose event table refuses long details (made by hand): the batch holding such an
    // event fails as a whole, and its other records must still be kept, without a box.
    const QString path = File("refusing.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "refusing");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Marks the file with the same application id as the version 1 file above, so that it is
        // opened as a history file.
        QVERIFY(query.exec("PRAGMA application_id=1280131922"));
        QVERIFY(
            query.exec("CREATE TABLE event (t INTEGER PRIMARY KEY, clock INTEGER, source "
                       "INTEGER NOT NULL, kind INTEGER NOT NULL, detail TEXT NOT NULL "
                       "CHECK (length(detail) < 5))"));
        db.close();
    }
    QSqlDatabase::removeDatabase("refusing");
    HistoryRecorder recorder(FileOptions(path));
    QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
    // Has to stand before the recording. It also makes the warning compulsory: the test fails if
    // the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("history: a record was refused"));
    recorder.RecordMeasurement(Measurement(kBase));
    recorder.RecordEvent(EventRecord{kBase + 1, EventKind::kAlarmRaised, "too long a text"});
    recorder.RecordEvent(EventRecord{kBase + 2, EventKind::kAlarmRaised, "ok"});
    // Good records stand before and after the refused one, so neither giving up at the failure nor
    // undoing the whole batch would pass.
    recorder.RecordMeasurement(Measurement(kBase + 3));
    QVERIFY(recorder.Flush());
    QCOMPARE(faults.count(), 0);
    Peek peek(path);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 2);
    QCOMPARE(peek.Column("SELECT detail FROM event"), (QVariantList{"ok"}));
}

namespace {

// Bit i of the number selects entry i, from others' execute at bit 0 up to the owner's read at bit
// 8. For example, 0640 has bits 8, 7 and 5 set: owner read, owner write and group read.
QFile::Permissions Mode(int octal) {
    // Owner, group and other bits as chmod writes them; Qt's "user" bits follow the owner's.
    QFile::Permissions mode;
    const QFile::Permission bits[] = {QFile::ExeOther, QFile::WriteOther, QFile::ReadOther,
                                      QFile::ExeGroup, QFile::WriteGroup, QFile::ReadGroup,
                                      QFile::ExeOwner, QFile::WriteOwner, QFile::ReadOwner};
    for (int i = 0; i < 9; ++i) {
        if (octal & (1 << i)) {
            mode |= bits[i];
        }
    }
    return mode;
}

// The inverse of Mode: it asks for each of the nine bits in turn. Qt's extra "user" bits are never
// asked for, so they cannot upset a comparison.
int Octal(const QString& path) {
    const QFile::Permissions mode = QFileInfo(path).permissions();
    int octal = 0;
    for (int i = 0; i < 9; ++i) {
        if (mode & Mode(1 << i)) {
            octal |= 1 << i;
        }
    }
    return octal;
}

}  // namespace

#ifdef Q_OS_UNIX
// A missing folder is tried only with the default file, because a named file in a missing folder
// is an error and not a case of modes.
void TestHistoryStore::fileModes_data() {
    QTest::addColumn<bool>("defaultFile");
    QTest::addColumn<int>("folderBefore");  // 0: no folder yet
    QTest::addColumn<int>("fileBefore");    // 0: no file yet
    QTest::addColumn<int>("folderAfter");
    QTest::addColumn<int>("fileAfter");
    QTest::newRow("default, new") << true << 0 << 0 << 0700 << 0600;
    QTest::newRow("default, left open by an earlier version")
        << true << 0755 << 0644 << 0700 << 0600;
    QTest::newRow("named file keeps its owner's mode") << false << 0755 << 0640 << 0755 << 0640;
    QTest::newRow("named file shared with a group") << false << 0775 << 0664 << 0775 << 0664;
}

// The record holds user names: the default one is private to its user; a file the operator
// named keeps the mode its owner gave it, and so do the log and index beside it.
void TestHistoryStore::fileModes() {
    QFETCH(bool, defaultFile);
    QFETCH(int, folderBefore);
    QFETCH(int, fileBefore);
    QFETCH(int, folderAfter);
    QFETCH(int, fileAfter);
    QTemporaryDir data;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // This is where Unix programs look for the user's data folder, so it has to be set before
    // DefaultStorePath is asked, or the test would work on the user's real record.
    qputenv("XDG_DATA_HOME", data.filePath("share").toLocal8Bit());
    const QString path =
        defaultFile ? DefaultStorePath() : data.filePath(QStringLiteral("records/named.sqlite"));
    QCOMPARE(IsDefaultStorePath(path), defaultFile);
    const QString folder = QFileInfo(path).absolutePath();
    if (folderBefore != 0) {
        QVERIFY(QDir().mkpath(folder));
    }
    if (fileBefore != 0) {
        {
            HistoryRecorder earlier(FileOptions(path));
            earlier.RecordMeasurement(Measurement(kBase));
            QVERIFY(earlier.Flush());
        }
        // Set only after the earlier recorder has closed, since opening the default store tightens
        // its modes and would undo the looser ones this row starts from.
        QVERIFY(QFile::setPermissions(path, Mode(fileBefore)));
    }
    if (folderBefore != 0) {
        QVERIFY(QFile::setPermissions(folder, Mode(folderBefore)));
    }
    HistoryRecorder recorder(FileOptions(path));
    recorder.RecordMeasurement(Measurement(kBase + 1000));
    QVERIFY(recorder.Flush());
    qputenv("XDG_DATA_HOME", savedData);
    QCOMPARE(Octal(folder), folderAfter);
    QCOMPARE(Octal(path), fileAfter);
    // The recorder is still open at this point. SQLite removes the -wal and -shm files when the
    // last connection closes, so their modes can be read only now.
    QCOMPARE(Octal(path + "-wal"), fileAfter);
    QCOMPARE(Octal(path + "-shm"), fileAfter);
    // The earlier recorder's row must survive the change of modes, which makes two rows where a
    // file existed before and one where it did not.
    QCOMPARE(Peek(path).Value("SELECT count(*) FROM measurement").toInt(), fileBefore ? 2 : 1);
}

// Only the default folder is made: a mistyped --history must not scatter folders about.
#endif

void TestHistoryStore::namedFileInAMissingFolder() {
    const QString folder = File("no-such-folder");
    const QString path = folder + QStringLiteral("/named.sqlite");
    HistoryRecorder recorder(FileOptions(path));
    QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
    recorder.RecordMeasurement(Measurement(kBase));
    // The fault can arrive after RecordMeasurement has returned, so the count is polled while
    // events are processed.
    QTRY_COMPARE(faults.count(), 1);
    // The first argument of the first signal is the message. Just its beginning is compared, which
    // leaves room for further advice after it.
    QVERIFY2(faults.front().front().toString().startsWith(
                 QStringLiteral("历史记录文件 %1 无法建立：文件夹 %2 不存在")
                     .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder))),
             qPrintable(faults.front().front().toString()));
    QVERIFY(!QFileInfo::exists(folder));
}

// Two monitors started together on a file that does not exist yet: both set it up and write,
// neither is told the file is locked. Repeated, since the two must meet inside the set-up.
void TestHistoryStore::twoMonitorsCreateOneFileAtOnce() {
    for (int round = 0; round < 30; ++round) {
        const QString path = dir_.filePath(QStringLiteral("together-%1.sqlite").arg(round));
        // Both threads wait here after constructing their stores, so that the two Open calls start
        // as close together as possible.
        std::barrier start(2);
        QString errors[2];
        const auto monitor = [&](int n) {
            // Created inside the thread, because a Qt SQL connection may be used only by the
            // thread that made it.
            SqliteStore store(path);
            start.arrive_and_wait();
            const SqliteStore::OpenResult opened = store.Open();
            if (!opened.ok) {
                // Each thread writes only its own slot, and the slots are read after both joins,
                // so no lock is needed. The Qt Test checks are left to the main thread.
                errors[n] = opened.error;
                return;
            }
            const QueuedRecord record{std::make_shared<const SourceKey>(
                                          SourceKey{"pc", "/dev/ttyS" + QString::number(n), 1}),
                                      Measurement(kBase + n)};
            if (const auto failed = store.Write(std::span(&record, 1))) {
                errors[n] = failed->text;
            }
        };
        std::thread first(monitor, 0);
        std::thread second(monitor, 1);
        first.join();
        second.join();
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(),
                 qPrintable(errors[0] + QLatin1Char(' ') + errors[1]));
        QCOMPARE(Peek(path).Value("SELECT count(*) FROM measurement").toInt(), 2);
    }
}

void TestHistoryStore::clockAdjustedWhileRecording_data() {
    QTest::addColumn<qint64>("jumpMs");  // how far the system clock moves against an unset one
    QTest::addColumn<int>("events");
    // The rows lie on both sides of the one-minute limit: 120 seconds forward and 3600 back count
    // as adjustments, 30 seconds does not.
    QTest::newRow("put forward two minutes") << qint64{120000} << 1;
    QTest::newRow("put back an hour") << qint64{-3600000} << 1;
    QTest::newRow("corrected by half a minute") << qint64{30000} << 0;
}

// A jump of the clock by more than a minute, either way, while the monitor records: one
// 时钟调整 event with the reading before and the one after.
void TestHistoryStore::clockAdjustedWhileRecording() {
    QFETCH(qint64, jumpMs);
    QFETCH(int, events);
    const QString path = dir_.filePath(QStringLiteral("adjusted-%1.sqlite").arg(jumpMs));
    // Atomic because the clock function may be called from another thread, and declared before the
    // recorder so that it outlives the reference captured below.
    std::atomic<TimeMs> shift{0};
    HistoryOptions options = FileOptions(path);
    // The system clock cannot be moved here; the unset clock moving the other way looks alike.
    options.unsetClock = [&shift] { return NowMs() - shift.load(); };
    HistoryRecorder recorder(options);
    recorder.RecordMeasurement(Measurement(NowMs()));
    // The first record has to be handled before the shift changes, as it sets the difference
    // between the clocks that the second one is compared with.
    QVERIFY(recorder.Flush());
    shift = jumpMs;
    recorder.RecordMeasurement(Measurement(NowMs()));
    QVERIFY(recorder.Flush());
    const QVariantList details = Peek(path).Column("SELECT detail FROM event WHERE kind = 16");
    QCOMPARE(details.size(), events);
    if (events == 1) {
        const QStringList readings = details.front().toString().split(QStringLiteral(" → "));
        QCOMPARE(readings.size(), 2);
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const qint64 moved = QDateTime::fromString(readings[0], format)
                                 .secsTo(QDateTime::fromString(readings[1], format));
        // The readings are in whole seconds and real time passes between the records, so up to two
        // seconds of difference from the jump is accepted.
        QVERIFY2(std::abs(moved - jumpMs / 1000) <= 2, qPrintable(details.front().toString()));
    }
}

// Supplies a main with an event loop but no GUI, so the waits and signals work on a machine
// without a display. The include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
