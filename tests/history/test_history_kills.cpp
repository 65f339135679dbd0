#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;

// Writers killed while they record: what the next writer finds of them in the record.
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

}  // namespace

class TestHistoryKills : public QObject {
    Q_OBJECT

  private slots:
    void killedWriterLosesAtMostASecond();
    void repeatedKillsLoseAtMostASecondAndDoubleNothing();

  private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }
};

void TestHistoryKills::killedWriterLosesAtMostASecond() {
    const QString path = File(QStringLiteral("killed.sqlite"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTest::qWait(2000);
    const TimeMs killedAt = NowMs();
    child.kill();  // SIGKILL; TerminateProcess on Windows
    QVERIFY(child.waitForFinished(5000));
    // The last seconds are in the killed writer's journal beside the record, private as the
    // record is; the next writer puts them into the file before anything of its own.
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList journals =
        folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".journal-*")});
    QCOMPARE(journals.size(), 1);
#ifdef Q_OS_UNIX
    // (On Windows the file takes the access of its folder: there are no mode bits to check.)
    QCOMPARE(QFile::permissions(folder.filePath(journals.front())) & 0x7077,  // owner, group, other
             QFile::ReadOwner | QFile::WriteOwner);
#endif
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
void TestHistoryKills::repeatedKillsLoseAtMostASecondAndDoubleNothing() {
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

int main(int argc, char** argv) {
    if (const QByteArray child = qgetenv(kChildVariable); !child.isEmpty()) {
        QCoreApplication application(argc, argv);
        return RecordUntilKilled(QString::fromLocal8Bit(child));
    }
    QCoreApplication application(argc, argv);
    TestHistoryKills test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history_kills.moc"
