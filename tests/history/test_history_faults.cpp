#include <sys/resource.h>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;

namespace {

constexpr char kChildVariable[] = "LUMACOR_HISTORY_RECORDING_CHILD";

// The child of the kill tests: records a measurement every 5 ms until it is killed, and says
// on its standard output when the first is handed over.
int RecordUntilKilled(const QString& path) {
    HistoryRecorder recorder(FileOptions(path));
    recorder.RecordEvent(EventKind::kAlarmRaised, QStringLiteral("控母过压"));
    for (bool first = true;; first = false) {
        recorder.RecordMeasurement(Measurement(NowMs()));
        if (first) {
            std::fputs("recording\n", stdout);
            std::fflush(stdout);
        }
        QThread::msleep(5);
    }
}

// A child recording into `path`, started and waited for until it records.
bool StartRecordingChild(QProcess& child, const QString& path) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    return child.waitForStarted() && child.waitForReadyRead(10000);
}

// Limits the size of every file this process writes; SIGXFSZ ignored, so a write past it
// fails with EFBIG as on a full disk. Lifted by the destructor.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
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
    void killedWriterLosesAtMostASecond();
    void repeatedKillsLoseAtMostASecondAndDoubleNothing();
    void fullDiskGivesOneBoxAndRecordingResumes();
    void fullQueueKeepsTheNewestAndSaysWhatWasLost();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void unusableFolderIsReportedOnce();

  private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }
};

void TestHistoryFaults::killedWriterLosesAtMostASecond() {
    const QString path = File(QStringLiteral("killed.sqlite"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTest::qWait(2000);
    const TimeMs killedAt = NowMs();
    child.kill();  // SIGKILL
    QVERIFY(child.waitForFinished(5000));
    // The last seconds are in the killed writer's journal beside the record, private as the
    // record is; the next writer puts them into the file before anything of its own.
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList journals =
        folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".journal-*")});
    QCOMPARE(journals.size(), 1);
    QCOMPARE(QFile::permissions(folder.filePath(journals.front())) & 0x7077,  // owner, group, other
             QFile::ReadOwner | QFile::WriteOwner);
    {
        HistoryRecorder next(FileOptions(path));
        next.RecordEvent(EventKind::kAlarmCleared, QStringLiteral("控母过压"));
        QVERIFY(next.Flush());
    }
    QVERIFY(
        folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".journal-*")}).isEmpty());
    Peek peek(path);
    QVERIFY(peek.Ok());
    QCOMPARE(peek.Value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    const TimeMs last = peek.Value("SELECT max(t) FROM measurement").toLongLong();
    QVERIFY2(killedAt - last <= 1000, qPrintable(QString::number(killedAt - last)));
    QVERIFY(peek.Value("SELECT count(*) FROM measurement").toInt() > 100);
    QCOMPARE(peek.Value("SELECT count(*) FROM event WHERE kind = 1").toInt(), 1);
    // The killed run's rows come before the next run's.
    QCOMPARE(peek.Value("SELECT max(m.t) < min(e.t) FROM measurement m, event e WHERE e.kind = 2")
                 .toInt(),
             1);
}

// Thirty writers on one record, each killed at a random moment (in the middle of a journal
// write, a commit or a replay of the one before): each loses at most its last second, and no
// row is ever recorded twice.
void TestHistoryFaults::repeatedKillsLoseAtMostASecondAndDoubleNothing() {
    const QString path = File(QStringLiteral("kills.sqlite"));
    struct Run {
        TimeMs recording = 0;  // when it had handed over its alarm and its first reply
        TimeMs killed = 0;
    };
    std::vector<Run> runs;
    for (int run = 0; run < 30; ++run) {
        QProcess child;
        QVERIFY(StartRecordingChild(child, path));
        const TimeMs recording = NowMs();
        QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(1500)));
        runs.push_back({recording, NowMs()});
        child.kill();
        QVERIFY(child.waitForFinished(5000));
    }
    {
        HistoryRecorder last(FileOptions(path));
        last.RecordEvent(EventKind::kAlarmCleared, QStringLiteral("控母过压"));
        QVERIFY(last.Flush());
    }
    Peek peek(path);
    QCOMPARE(peek.Value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    QCOMPARE(
        peek.Value("SELECT count(*) - count(DISTINCT coalesce(clock, t)) FROM measurement").toInt(),
        0);
    int longer = 0;  // runs that recorded for more than a second
    for (const Run& run : runs) {
        if (run.killed - run.recording <= 1000) {
            continue;
        }
        ++longer;
        const TimeMs last =
            peek.Value(QStringLiteral("SELECT max(coalesce(clock, t)) FROM measurement WHERE "
                                      "coalesce(clock, t) <= %1")
                           .arg(run.killed))
                .toLongLong();
        QVERIFY2(run.killed - last <= 1000, qPrintable(QString::number(run.killed - last)));
    }
    QVERIFY(longer > 0);
    const int raised = peek.Value("SELECT count(*) FROM event WHERE kind = 1").toInt();
    QVERIFY2(raised >= longer && raised <= 30, qPrintable(QString::number(raised)));
    QVERIFY(QDir(dir_.path()).entryList({QStringLiteral("kills.sqlite.journal-*")}).isEmpty());
}

void TestHistoryFaults::fullDiskGivesOneBoxAndRecordingResumes() {
    const QString path = File(QStringLiteral("full.sqlite"));
    HistoryRecorder recorder(FileOptions(path));
    QSignalSpy faults(&recorder, &HistoryRecorder::faultReported);
    const TimeMs start = NowMs();
    recorder.RecordMeasurement(Measurement(start));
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
        QTRY_COMPARE(faults.count(), 1);
        for (int i = 2; i < 32; ++i) {  // 30 more: the queue keeps the last 10
            recorder.RecordMeasurement(Measurement(start + i));
        }
        limit.Lift();
        QVERIFY(recorder.Flush(3000));
    }
    Peek peek(path);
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
    header.append('\0');
    QTest::newRow("a database header and nothing sound after it")
        << header + QByteArray(4096 - header.size(), '\xff');
    QTest::newRow("someone else's database") << QByteArray("foreign");  // made below
}

void TestHistoryFaults::damagedFileIsMovedAside() {
    QFETCH(QByteArray, content);
    const QString path = File(QStringLiteral("damaged-%1.sqlite").arg(QTest::currentDataTag()));
    if (content == "foreign") {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE invoices (id INTEGER, amount REAL)"));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("foreign");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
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

int main(int argc, char** argv) {
    if (const QByteArray child = qgetenv(kChildVariable); !child.isEmpty()) {
        QCoreApplication application(argc, argv);
        return RecordUntilKilled(QString::fromLocal8Bit(child));
    }
    QCoreApplication application(argc, argv);
    TestHistoryFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history_faults.moc"
