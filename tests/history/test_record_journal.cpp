#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "history/journal_codec.h"
#include "history/journal_replay.h"
#include "history/open_alarms.h"
#include "history/record_journal.h"
#include "history/sqlite_store.h"
#include "store_fixture.h"

using namespace lumacor::history;
using lumacor::history::test::FileOptions;
using lumacor::history::test::Measurement;
using lumacor::history::test::Peek;

namespace {

constexpr TimeMs kBase = 1798761600000;  // 2027-01-01 00:00 UTC

std::shared_ptr<const SourceKey> Source(const QString& device = QStringLiteral("/dev/ttyS0")) {
    return std::make_shared<const SourceKey>(SourceKey{QStringLiteral("主机"), device, 3});
}

// One record of each kind, with texts and bytes that would show a field read from the wrong
// place.
std::vector<QueuedRecord> OneOfEach() {
    const auto source = Source();
    StatusRecord status{kBase + 1, {}, {3, 1, 2, 3}};
    for (std::size_t i = 0; i < status.stateBytes.size(); ++i) {
        status.stateBytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    CellsRecord cells{kBase + 2, 2, 19, {}};
    for (std::size_t i = 0; i < cells.cells.size(); ++i) {
        cells.cells[i] = static_cast<std::uint8_t>(120 + i);
    }
    MeasurementRecord measurement = Measurement(kBase, 0xFFF0);
    measurement.settings = {2, 1, 0, 3};
    return {
        {source, measurement},
        {source, status},
        {source, cells},
        {source, EventRecord{kBase + 3, EventKind::kAlarmRaised, QStringLiteral("控母过压")}},
        {Source(QStringLiteral("tcp://127.0.0.1:4001")),
         OperationRecord{kBase + 4, CommandKind::kSetPoint, QStringLiteral("均充电压 245 V"),
                         QStringLiteral("张工"), QByteArray("\x01\x06\x00\x10\x00\xF5", 6)}},
        {source, OperationRecord{kBase + 5, CommandKind::kStop, QStringLiteral("退出"), {}, {}}},
        {source, RejectedReply{kBase + 6}},
    };
}

QByteArray Frames(const std::vector<QueuedRecord>& records) {
    QByteArray bytes;
    std::uint64_t seq = 0;
    for (const QueuedRecord& record : records) {
        AppendJournalFrame(++seq, record, &bytes);
    }
    return bytes;
}

QStringList Journals(const QString& recordPath) {
    QStringList names;
    for (const QString& name : QFileInfo(recordPath).absoluteDir().entryList(QDir::Files)) {
        if (name.startsWith(JournalPrefix(recordPath))) {
            names << name;
        }
    }
    return names;
}

// The journal a writer left when it died: made by the journal's own code, then let go without
// its clean end (closing it releases the lock as the death of its process would).
QString DeadJournal(const QString& recordPath, const std::vector<QueuedRecord>& records) {
    QString why;
    std::unique_ptr<RecordJournal> journal = RecordJournal::Create(recordPath, &why);
    if (!journal || !journal->Append(records, &why)) {
        qWarning("no journal: %s", qPrintable(why));
        return {};
    }
    return journal->Path();
}

std::vector<QueuedRecord> Measurements(int count, TimeMs from = kBase) {
    std::vector<QueuedRecord> records;
    const auto source = Source();
    for (int i = 0; i < count; ++i) {
        records.push_back({source, Measurement(from + 1000 * i, static_cast<std::uint16_t>(i))});
    }
    return records;
}

constexpr char kHolderVariable[] = "LUMACOR_JOURNAL_HOLDER";
constexpr int kHeldRecords = 3;

// The child of the other-process test: makes a journal of the record at `path`, appends
// kHeldRecords to it, says so on its standard output and holds it until it is killed.
int HoldJournalUntilKilled(const QString& path) {
    QString why;
    const std::unique_ptr<RecordJournal> journal = RecordJournal::Create(path, &why);
    if (!journal || !journal->Append(Measurements(kHeldRecords), &why)) {
        std::fprintf(stderr, "no journal: %s\n", qPrintable(why));
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;) {
        QThread::sleep(60);
    }
}

}  // namespace

class TestRecordJournal : public QObject {
    Q_OBJECT

  private slots:
    void framesReadBackEveryKind();
    void damagedTailIsDropped_data();
    void damagedTailIsDropped();
    void replayAfterACrashBeforeTheJournalWentDoublesNothing();
    void restartedJournalHoldsOnlyWhatFollows();
    void liveWritersJournalIsLeftToIt();
    void otherProcesssJournalIsClaimedOnlyOnceItIsKilled();
    void cleanStopCommitsAndLeavesNoJournal();
    void eventsReachTheFileAtOnce();
    void readersNeverTouchAJournal();

  private:
    QTemporaryDir dir_;
    QString File(const QString& name) const { return dir_.filePath(name); }
};

void TestRecordJournal::framesReadBackEveryKind() {
    const std::vector<QueuedRecord> records = OneOfEach();
    const QByteArray bytes = Frames(records);
    const DecodedJournal decoded = DecodeJournal(bytes);
    QCOMPARE(decoded.intactBytes, bytes.size());
    QCOMPARE(decoded.entries.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const QueuedRecord& read = decoded.entries[i].queued;
        QCOMPARE(decoded.entries[i].seq, std::uint64_t{i + 1});
        QVERIFY(*read.source == *records[i].source);
        QCOMPARE(read.record.index(), records[i].record.index());
    }
    const auto& m = std::get<MeasurementRecord>(decoded.entries[0].queued.record);
    const auto& mIn = std::get<MeasurementRecord>(records[0].record);
    QVERIFY(m.registers == mIn.registers);
    QVERIFY(m.settings == mIn.settings);
    QCOMPARE(m.time, kBase);
    const auto& s = std::get<StatusRecord>(decoded.entries[1].queued.record);
    QVERIFY(s.stateBytes == std::get<StatusRecord>(records[1].record).stateBytes);
    QVERIFY((s.settings == RecordedSettings{3, 1, 2, 3}));
    const auto& c = std::get<CellsRecord>(decoded.entries[2].queued.record);
    QCOMPARE(c.group, 2);
    QCOMPARE(c.cellCount, 19);
    QVERIFY(c.cells == std::get<CellsRecord>(records[2].record).cells);
    const auto& e = std::get<EventRecord>(decoded.entries[3].queued.record);
    QCOMPARE(e.detail, QStringLiteral("控母过压"));
    QCOMPARE(e.kind, EventKind::kAlarmRaised);
    const auto& o = std::get<OperationRecord>(decoded.entries[4].queued.record);
    QCOMPARE(o.time, kBase + 4);
    QCOMPARE(o.kind, CommandKind::kSetPoint);
    QCOMPARE(o.detail, QStringLiteral("均充电压 245 V"));
    QCOMPARE(o.user, QStringLiteral("张工"));
    QCOMPARE(o.frame, QByteArray("\x01\x06\x00\x10\x00\xF5", 6));
    QCOMPARE(std::get<RejectedReply>(decoded.entries[6].queued.record).time, kBase + 6);
}

// A killed write, a disk that filled, or bytes scribbled over the end: every whole record
// before the damage is kept, nothing from it on.
void TestRecordJournal::damagedTailIsDropped_data() {
    QTest::addColumn<int>("leftOfLast");  // bytes of the last frame left (-1: all of it)
    QTest::addColumn<int>("flip");  // a byte of the last frame changed, from its end (0: none)
    QTest::addColumn<QByteArray>("tail");  // bytes after the last frame
    QTest::addColumn<int>("kept");
    const std::vector<QueuedRecord> records = OneOfEach();
    const int all = static_cast<int>(records.size());
    const int last = static_cast<int>(Frames(records).size() -
                                      Frames({records.begin(), records.end() - 1}).size());
    QTest::newRow("whole") << -1 << 0 << QByteArray() << all;
    QTest::newRow("last frame short by one byte") << last - 1 << 0 << QByteArray() << all - 1;
    QTest::newRow("only part of the last frame's header") << 3 << 0 << QByteArray() << all - 1;
    QTest::newRow("last frame's body changed") << -1 << 3 << QByteArray() << all - 1;
    QTest::newRow("zeros after the last frame (a file extended, never written)")
        << -1 << 0 << QByteArray(64, '\0') << all;
    QTest::newRow("a header announcing more than follows")
        << -1 << 0 << QByteArray("\xff\xff\x0f\x00\x00\x00\x00\x00xyz", 11) << all;
}

void TestRecordJournal::damagedTailIsDropped() {
    QFETCH(int, leftOfLast);
    QFETCH(int, flip);
    QFETCH(QByteArray, tail);
    QFETCH(int, kept);
    const std::vector<QueuedRecord> records = OneOfEach();
    QByteArray bytes = Frames(records);
    const qsizetype whole = Frames({records.begin(), records.end() - 1}).size();
    if (leftOfLast >= 0) {
        bytes.truncate(whole + leftOfLast);
    }
    if (flip > 0) {
        bytes[bytes.size() - flip] = static_cast<char>(bytes[bytes.size() - flip] ^ 0x40);
    }
    bytes += tail;
    const DecodedJournal decoded = DecodeJournal(bytes);
    QCOMPARE(static_cast<int>(decoded.entries.size()), kept);
    QCOMPARE(decoded.intactBytes,
             kept == static_cast<int>(records.size()) ? bytes.size() - tail.size() : whole);

    // Replayed into a record: the same, and the journal is gone.
    static int made = 0;
    const QString path = File(QStringLiteral("torn-%1.sqlite").arg(++made));
    const QString journal = DeadJournal(path, {});
    QVERIFY(!journal.isEmpty());
    {
        QFile file(journal);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    SqliteStore store(path);
    QVERIFY(store.Open().ok);
    QVERIFY(ReplayDeadJournals(store));
    QVERIFY(Journals(path).isEmpty());
    Peek peek(path);
    int rows = 0;
    for (const char* table : {"measurement", "status", "cells", "event", "command", "rejects"}) {
        rows += peek.Value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
    }
    QCOMPARE(rows, kept);
}

// The writer committed the first records with their progress and was killed before it could
// start its journal again: the replay adds only what came after.
void TestRecordJournal::replayAfterACrashBeforeTheJournalWentDoublesNothing() {
    const QString path = File(QStringLiteral("crash.sqlite"));
    const std::vector<QueuedRecord> records = Measurements(10);
    const QString journal = DeadJournal(path, records);
    QVERIFY(!journal.isEmpty());
    SqliteStore store(path);
    QVERIFY(store.Open().ok);
    const SqliteStore::JournalMark mark{QFileInfo(journal).fileName(), 6};
    QVERIFY(!store.Write(std::span(records).first(6), &mark));
    QVERIFY(ReplayDeadJournals(store));
    QVERIFY(ReplayDeadJournals(store));  // twice: nothing left to do
    Peek peek(path);
    QCOMPARE(peek.Column("SELECT t - " + QString::number(kBase) + " FROM measurement ORDER BY t"),
             (QVariantList{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}));
    QVERIFY(Journals(path).isEmpty());
    QCOMPARE(peek.Value("SELECT count(*) FROM journal_progress").toInt(), 0);
}

// Past its size limit the journal starts again at its first byte after a commit: what is
// appended next is all it holds (no gap before it, nothing of the committed part), and a replay
// puts just that into the record.
void TestRecordJournal::restartedJournalHoldsOnlyWhatFollows() {
    const QString path = File(QStringLiteral("restart.sqlite"));
    SqliteStore store(path);
    QVERIFY(store.Open().ok);
    QString why;
    std::unique_ptr<RecordJournal> journal = RecordJournal::Create(path, &why);
    QVERIFY2(journal, qPrintable(why));
    std::vector<QueuedRecord> committed;
    while (QFileInfo(journal->Path()).size() < RecordJournal::kRestartBytes) {
        const std::vector<QueuedRecord> more =
            Measurements(1000, kBase + 1000 * static_cast<TimeMs>(committed.size()));
        QVERIFY2(journal->Append(more, &why), qPrintable(why));
        committed.insert(committed.end(), more.begin(), more.end());
    }
    const SqliteStore::JournalMark mark{journal->Name(), journal->LastSeq()};
    QVERIFY(!store.Write(committed, &mark));
    journal->RestartIfLarge();
    QCOMPARE(QFileInfo(journal->Path()).size(), 0);
    const TimeMs after = kBase + 1000 * static_cast<TimeMs>(committed.size());
    QVERIFY2(journal->Append(Measurements(5, after), &why), qPrintable(why));
    QCOMPARE(journal->LastSeq(), committed.size() + 5);
    const QString journalPath = journal->Path();
    journal.reset();  // let go without its clean end, as a killed writer's

    QFile file(journalPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const DecodedJournal decoded = DecodeJournal(file.readAll());
    QCOMPARE(decoded.intactBytes, file.size());
    QCOMPARE(decoded.entries.size(), std::size_t{5});
    QCOMPARE(decoded.entries.front().seq, std::uint64_t{committed.size() + 1});
    file.close();
    QVERIFY(ReplayDeadJournals(store));
    Peek peek(path);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(),
             static_cast<int>(committed.size()) + 5);
    QCOMPARE(peek.Value("SELECT max(t) FROM measurement").toLongLong(), after + 4000);
}

// Two monitors on one record: each keeps its own journal, and one never replays the other's
// while it lives (which would record its rows twice).
void TestRecordJournal::liveWritersJournalIsLeftToIt() {
    const QString path = File(QStringLiteral("shared.sqlite"));
    HistoryOptions slow = FileOptions(path);
    slow.journalCommitMs = 600000;
    auto first = std::make_unique<HistoryRecorder>(slow);
    first->SetSource(QStringLiteral("/dev/ttyS1"), 1);
    for (int i = 0; i < 3; ++i) {
        first->RecordMeasurement(Measurement(NowMs() + i));
    }
    QTRY_VERIFY(Journals(path).size() == 1 &&
                QFileInfo(QFileInfo(path).absoluteDir().filePath(Journals(path).front())).size() >
                    0);
    {
        HistoryRecorder second(FileOptions(path));
        second.SetSource(QStringLiteral("/dev/ttyS2"), 2);
        second.RecordMeasurement(Measurement(NowMs()));
        QVERIFY(second.Flush());
        QCOMPARE(Journals(path).size(), 2);
        Peek peek(path);
        QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 1);
    }
    first.reset();
    Peek peek(path);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement m JOIN source s ON s.id = m.source "
                        "WHERE s.device = '/dev/ttyS1'")
                 .toInt(),
             3);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 4);
    QVERIFY(Journals(path).isEmpty());
}

// A writer in another process: its journal is left to it while it lives, and replayed once it is
// killed (the hold ends with the process, not only with a clean close).
void TestRecordJournal::otherProcesssJournalIsClaimedOnlyOnceItIsKilled() {
    const QString path = File(QStringLiteral("other.sqlite"));
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kHolderVariable), path);
    holder.setProcessEnvironment(environment);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(holder.waitForStarted());
    QVERIFY2(holder.waitForReadyRead(10000), holder.readAllStandardError().constData());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    QCOMPARE(Journals(path).size(), 1);
    {
        SqliteStore store(path);
        QVERIFY(store.Open().ok);
        QVERIFY(OrphanJournal::Claim(path).empty());
        QVERIFY(ReplayDeadJournals(store));
        QCOMPARE(Journals(path).size(), 1);
        QCOMPARE(Peek(path).Value("SELECT count(*) FROM measurement").toInt(), 0);
    }
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    SqliteStore store(path);
    QVERIFY(store.Open().ok);
    // Windows may close a killed process's handles a moment after it is seen to end.
    QTRY_VERIFY_WITH_TIMEOUT(ReplayDeadJournals(store) && Journals(path).isEmpty(), 5000);
    QCOMPARE(Peek(path).Value("SELECT count(*) FROM measurement").toInt(), kHeldRecords);
}

void TestRecordJournal::cleanStopCommitsAndLeavesNoJournal() {
    const QString path = File(QStringLiteral("clean.sqlite"));
    HistoryOptions slow = FileOptions(path);
    slow.journalCommitMs = 600000;
    {
        HistoryRecorder recorder(slow);
        recorder.RecordMeasurement(Measurement(kBase));
        recorder.RecordMeasurement(Measurement(kBase + 1000));
        QTRY_COMPARE(Journals(path).size(), 1);
#ifdef Q_OS_UNIX
        // Private whatever the record's mode. (On Windows the file takes the access of its
        // folder, the user's own, as the record does: there are no mode bits to check.)
        const QString journal = QFileInfo(path).absoluteDir().filePath(Journals(path).front());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(journal).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
#endif
    }
    Peek peek(path);
    QCOMPARE(peek.Value("SELECT count(*) FROM measurement").toInt(), 2);
    QVERIFY(Journals(path).isEmpty());
    QCOMPARE(peek.Value("SELECT count(*) FROM journal_progress").toInt(), 0);
}

// An alarm or a command is in the file (for the event log of another process) without waiting
// for the journal's interval, and takes the replies before it along.
void TestRecordJournal::eventsReachTheFileAtOnce() {
    const QString path = File(QStringLiteral("events.sqlite"));
    HistoryOptions slow = FileOptions(path);
    slow.journalCommitMs = 600000;
    HistoryRecorder recorder(slow);
    const TimeMs now = NowMs();
    recorder.RecordMeasurement(Measurement(now));
    recorder.RecordEvent(EventRecord{now + 1, EventKind::kAlarmRaised, QStringLiteral("控母过压")});
    const auto count = [&path](const char* table) {
        return QFileInfo::exists(path)
                   ? Peek(path).Value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt()
                   : 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(count("event"), 1, 3000);
    QCOMPARE(count("measurement"), 1);
    recorder.RecordMeasurement(Measurement(now + 2000));
    recorder.RecordOperation(CommandKind::kStop, QStringLiteral("退出"));
    QTRY_COMPARE_WITH_TIMEOUT(count("command"), 1, 3000);
    QCOMPARE(count("measurement"), 2);
}

// A reader (the export, the viewer, another process's windows) opens the record read-only and
// leaves a dead writer's journal to the next writer.
void TestRecordJournal::readersNeverTouchAJournal() {
    const QString path = File(QStringLiteral("read.sqlite"));
    {
        HistoryRecorder recorder(FileOptions(path));
        recorder.RecordMeasurement(Measurement(kBase));
        QVERIFY(recorder.Flush());
    }
    const QString journal = DeadJournal(
        path,
        {{Source(), EventRecord{kBase, EventKind::kAlarmRaised, QStringLiteral("控母过压")}}});
    QVERIFY(!journal.isEmpty());
    const qint64 size = QFileInfo(journal).size();
    StoreLocation location;
    location.path = path;
    const std::optional<QStringList> open = QueryOpenAlarms(location, *Source());
    QVERIFY(open.has_value());
    QVERIFY(open->isEmpty());  // not in the file until a writer replays it
    QCOMPARE(Journals(path), (QStringList{QFileInfo(journal).fileName()}));
    QCOMPARE(QFileInfo(journal).size(), size);
    {
        HistoryRecorder writer(FileOptions(path));
        writer.RecordMeasurement(Measurement(kBase + 1000));
        QVERIFY(writer.Flush());  // kept after the replay, which comes first
        QCOMPARE(QueryOpenAlarms(location, *Source()).value_or(QStringList()),
                 (QStringList{QStringLiteral("控母过压")}));
    }
}

int main(int argc, char** argv) {
    if (const QByteArray path = qgetenv(kHolderVariable); !path.isEmpty()) {
        QCoreApplication application(argc, argv);
        return HoldJournalUntilKilled(QString::fromLocal8Bit(path));
    }
    QCoreApplication application(argc, argv);
    TestRecordJournal test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_record_journal.moc"
