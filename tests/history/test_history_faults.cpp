/*
 * Brings storage faults on a HistoryRecorder from outside and checks what it reports, what it
 * keeps and what it notes in the record. Each test puts its recorder on its own file name in one
 * temporary directory, then shrinks the process's file size limit, plants damaged content or sets
 * a folder in the file's place. A spy on faultReported counts the reports while QTest's waits run
 * the event loop. Where a usable file comes out of it, Peek reads the rows back, with the event
 * that describes the fault.
 */
#include <sys/resource.h>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;

namespace {

// Limits the size of every file this process writes; SIGXFSZ ignored, so a write past it
// fails with EFBIG as on a full disk. Lifted by the destructor.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Only the soft limit drops. The hard limit stays as read, which lets an unprivileged
        // process raise the soft one again in Lift().
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    // May run twice, by hand and then from the destructor: both calls set the same saved limits. A
    // failed check that returns early lifts the limit through the destructor.
    void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

// Past its first byte no file can grow or be written: SQLite's write-ahead log restarts at its
// start, so a limit at the present size would still let writes through.
constexpr rlim_t kFull = 1;

}  // namespace

class TestHistoryFaults : public QObject {
    Q_OBJECT

  private slots:
    void fullDiskGivesOneBoxAndRecordingResumes();
    void fullQueueKeepsTheNewestAndSaysWhatWasLost();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void unusableFolderIsReportedOnce();

  private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }
};

void TestHistoryFaults::fullDiskGivesOneBoxAndRecordingResumes() {
    const QString path = File(QStringLiteral("full.sqlite"));
    HistoryRecorder recorder(FileOptions(path));
    QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
    const TimeMs start = NowMs();
    recorder.RecordMeasurement(Measurement(start));
    // Creates the file and its first row before the limit falls, so the fault meets a working
    // record and not a failed opening.
    QVERIFY(recorder.Flush());
    int recorded = 1;
    {
        FileSizeLimit limit(kFull);
        // Two seconds of polling on a full disk: each call returns at once.
        for (int i = 1; i <= 40; ++i) {
            recorder.RecordMeasurement(Measurement(start + 50 * i));
            ++recorded;
            QTest::qWait(50);
        }
        // With writes still failing, a flush given no time must say that records are outstanding.
        QVERIFY(!recorder.Flush(0));
        QTRY_COMPARE(faults.count(), 1);
        QVERIFY(faults.front().front().toString().contains(QDir::toNativeSeparators(path)));
        limit.Lift();
        const TimeMs lifted = NowMs();
        QVERIFY(recorder.Flush(3000));
        QVERIFY2(NowMs() - lifted < 1500, "recording resumes within a second or so");
    }
    QCOMPARE(faults.count(), 1);  // one box for the whole fault
    Peek peek(path);
    // 41 rows: the one before the fault and the 40 handed over during it.
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), recorded);
    QVERIFY(peek.Value("SELECT detail FROM event WHERE kind = 10")
                .toString()
                .contains(QStringLiteral("未丢失记录")));
    QCOMPARE(peek.Value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
}

void TestHistoryFaults::fullQueueKeepsTheNewestAndSaysWhatWasLost() {
    const QString path = File(QStringLiteral("queue.sqlite"));
    HistoryOptions options = FileOptions(path);
    options.queueLimit = 10;
    HistoryRecorder recorder(options);
    const TimeMs start = NowMs();
    recorder.RecordMeasurement(Measurement(start));
    QVERIFY(recorder.Flush());
    {
        FileSizeLimit limit(kFull);
        QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
        recorder.RecordMeasurement(Measurement(start + 1));  // the batch the writer holds
        // Once the fault is reported, the writer has taken this reply out of the queue; recording
        // the 30 others earlier could let it count towards the ten.
        QTRY_COMPARE(faults.count(), 1);
        for (int i = 2; i < 32; ++i) {  // 30 more: the queue keeps the last 10
            recorder.RecordMeasurement(Measurement(start + i));
        }
        limit.Lift();
        QVERIFY(recorder.Flush(3000));
    }
    Peek peek(path);
    // 12 = start, start + 1 and the ten newest, start + 22 to start + 31. The replies from start +
    // 2 to start + 21 gave way, the 20 that the event's text must name.
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 12);
    QCOMPARE(peek.Value("SELECT max(t) FROM measurement").toLongLong(), start + 31);
    QVERIFY(peek.Value("SELECT detail FROM event WHERE kind = 10")
                .toString()
                .contains(QStringLiteral("丢失 20 条记录")));
}

void TestHistoryFaults::damagedFileIsMovedAside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a database") << QByteArray(8192, 'x');
    QByteArray header("SQLite format 3");
    // The signature is 16 bytes with its closing NUL, which the constructor from a literal leaves
    // out; 4080 bytes of 0xff then fill the 4096.
    header.append('\0');
    QTest::newRow("a database header and nothing sound after it")
        << header + QByteArray(4096 - header.size(), '\xff');
    QTest::newRow("someone else's database") << QByteArray("foreign");  // made below
}

void TestHistoryFaults::damagedFileIsMovedAside() {
    QFETCH(QByteArray, content);
    // The row's tag goes into the name, so rows sharing dir_ don't find each other's files.
    const QString path = File(QStringLiteral("damaged-%1.sqlite").arg(QTest::currentDataTag()));
    if (content == "foreign") {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE invoices (id INTEGER, amount REAL)"));
        db.close();
        // The handle must let go of the connection before removeDatabase, which otherwise warns
        // that it is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("foreign");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // From here on `content` is what the foreign file really holds, for the comparison with
        // the moved copy.
        content = file.readAll();
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    {
        HistoryRecorder recorder(FileOptions(path));
        QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
        recorder.RecordMeasurement(Measurement(NowMs()));
        QVERIFY(recorder.Flush());
        QTRY_COMPARE(faults.count(), 1);
        // Leaves time for a second report, which the wait for a count of 1 would miss.
        QTest::qWait(100);
        QCOMPARE(faults.count(), 1);
        QVERIFY(faults.front().front().toString().contains(QDir::toNativeSeparators(path)));
    }
    const QStringList aside =
        QDir(dir_.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".*.bad")});
    QCOMPARE(aside.size(), 1);
    QFile moved(File(aside.front()));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), content);  // kept whole, never written to
    Peek peek(path);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 1);
    QVERIFY(
        peek.Value("SELECT detail FROM event WHERE kind = 12").toString().contains(aside.front()));
}

void TestHistoryFaults::unusableFolderIsReportedOnce() {
    // A folder where the file should be: it cannot be opened, and is never moved.
    const QString path = File(QStringLiteral("folder.sqlite"));
    QVERIFY(QDir().mkpath(path));
    HistoryRecorder recorder(FileOptions(path));
    QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
    recorder.RecordMeasurement(Measurement(NowMs()));
    QTRY_COMPARE(faults.count(), 1);
    QTest::qWait(1500);  // several retries
    QCOMPARE(faults.count(), 1);
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QDir(dir_.path()).entryList({QStringLiteral("folder.sqlite.*")}).isEmpty());
}

QTEST_GUILESS_MAIN(TestHistoryFaults)
#include "test_history_faults.moc"
