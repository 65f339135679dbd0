// lumacor-bench-record: what the record file costs the disk, and what reading it costs.
//
//   lumacor-bench-record [--days 7] [--seconds 60] [--folder DIR]
//
// 1. The export: `lumacor --export values` of `--days` days of replies (one every two seconds)
//    and a month of minute aggregates before them, with TZ unset, beside its floor in the same
//    run: `sqlite3 -csv` selecting the same rows. Best of three each; the export's peak memory.
// 2. The minute table's query for a range: its plan (an index, no sort) and its time on an
//    empty range.
// 3. Write amplification: the writer at the monitor's own pace (a measurement and a status reply
//    835 ms apart every two seconds) for `--seconds`, in a child per page size and journal
//    commit interval (none: a commit each batch), all at once: bytes the child made the kernel
//    write (/proc/self/io write_bytes: the journal, the file, its log, its index and the
//    checkpoints, the last one at the close included) per reply, beside the bytes a reply keeps
//    in the file.
// 4. Pruning a backlog with space given back (`--keep-days 1` on three days): the longest step,
//    during which the writer waits, and the file's size before and after.
// The folder must be on a disk (write_bytes counts nothing on tmpfs); by default the build's.
// Every figure is measured here; a figure that cannot be measured fails the run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/options.h"
#include "bench/table_row.h"
#include "history/history_recorder.h"
#include "history/record_blobs.h"
#include "history/record_journal.h"
#include "history/retention.h"
#include "history/rollup.h"
#include "history/schema_sql.h"
#include "history/sqlite_store.h"

extern char** environ;

namespace {

using namespace lumacor;
using namespace lumacor::bench;
using history::TimeMs;

constexpr TimeMs kMinuteMs = 60000;
constexpr TimeMs kDayMs = 86400000;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "lumacor-bench-record: %s\n", why.c_str());
    std::exit(1);
}

// /proc/self/io's write_bytes: what this process made the kernel send to the disk.
long long WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") {
            return value;
        }
    }
    Fail("/proc/self/io has no write_bytes");
}

history::Registers RegistersAt(TimeMs t) {
    history::Registers registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<std::uint16_t>(220 + i + (t / 2000) % 7);
    }
    registers[6] = static_cast<std::uint16_t>(0x8000 | ((t / 2000) % 50));
    return registers;
}

std::shared_ptr<const history::SourceKey> Source() {
    static const auto source =
        std::make_shared<const history::SourceKey>(history::SourceKey{"bench", "/dev/ttyS0", 1});
    return source;
}

// Raw replies every two seconds over [from, to), committed in large batches.
void WriteRaw(history::SqliteStore& store, TimeMs from, TimeMs to) {
    std::vector<history::QueuedRecord> batch;
    for (TimeMs t = from; t < to; t += 2000) {
        history::MeasurementRecord m;
        m.time = t;
        m.registers = RegistersAt(t);
        batch.push_back({Source(), m});
        if (batch.size() == 20000 || t + 2000 >= to) {
            if (const auto failed = store.Write(batch)) {
                Fail(failed->text.toStdString());
            }
            batch.clear();
        }
    }
}

struct Run {
    double seconds = 0;
    long maxRssKiB = 0;
};

// Runs a program with its output thrown away; its wall time and peak memory.
Run RunProgram(const std::vector<std::string>& arguments, bool unsetTz) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!unsetTz || std::string(*e).rfind("TZ=", 0) != 0) {
            environment.emplace_back(*e);
        }
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer took;
    took.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        Fail("cannot start " + arguments[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail(arguments[0] + " failed");
    }
    return {took.nsecsElapsed() / 1e9, usage.ru_maxrss};
}

Run BestOf(int times, const std::vector<std::string>& arguments, bool unsetTz) {
    Run best{1e9, 0};
    for (int i = 0; i < times; ++i) {
        const Run run = RunProgram(arguments, unsetTz);
        best.seconds = std::min(best.seconds, run.seconds);
        best.maxRssKiB = std::max(best.maxRssKiB, run.maxRssKiB);
    }
    return best;
}

// A new record file of `pageSize`, which the store then sets up as its own.
void MakeFile(const QString& path, int pageSize) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "made");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("PRAGMA page_size=%1").arg(pageSize)) ||
            !query.exec(QStringLiteral("PRAGMA application_id=%1")
                            .arg(history::schema::kSqliteApplicationId))) {
            Fail("cannot make the file");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("made");
}

void Export(const QString& dir, int days, int pageSize) {
    const QString path = dir + QStringLiteral("/export-%1.sqlite").arg(pageSize);
    MakeFile(path, pageSize);
    const TimeMs now = TimeMs{1798761600000};  // 2027-01-01 00:00 UTC
    const TimeMs rawFrom = now - days * kDayMs;
    {
        history::SqliteStore store(path);
        if (!store.Open().ok) {
            Fail("cannot create the export's file");
        }
        WriteRaw(store, rawFrom - 30 * kDayMs, rawFrom);
        history::Rollup(store.Database()).RunToEnd(rawFrom + 10 * kMinuteMs);
        QSqlQuery prune(store.Database());
        if (!prune.exec(QStringLiteral("DELETE FROM measurement WHERE t < %1").arg(rawFrom))) {
            Fail("cannot prune");
        }
        WriteRaw(store, rawFrom, now);
    }
    const std::string lumacor = BesideThisProgram("lumacor");
    const std::string file = path.toStdString();
    const Run exported =
        BestOf(3, {lumacor, "--export", "values", "--history", file}, /*unsetTz=*/true);
    const Run floor = BestOf(
        3,
        {"sqlite3", "-csv", "-readonly", file,
         "SELECT t, clock, source, settings, hex(registers) FROM measurement ORDER BY t; SELECT * "
         "FROM minute ORDER BY t, source;"},
        true);
    const double ratio = exported.seconds / floor.seconds;
    PrintRow({"record: export values, " + std::to_string(days) +
                  " days raw + 30 days of minutes, TZ unset, page size " +
                  std::to_string(pageSize) + " (best of 3)",
              Format(exported.seconds * 1000, 0, "ms") + " (" + Format(ratio, 2, "×") +
                  " the floor), peak " + Format(exported.maxRssKiB / 1024.0, 1, "MiB"),
              Format(floor.seconds * 1000, 0, "ms") + " (sqlite3 -csv, the same rows)",
              "≤ 3 × floor", Verdict(ratio <= 3)});

    // The minute rows of a range: found by their index, in its order.
    if (pageSize != 4096) {
        return;  // the plan is the page size's whatever it is
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plan");
    db.setDatabaseName(path);
    if (!db.open()) {
        Fail("cannot read the export's file");
    }
    QSqlQuery plan(db);
    const QString sql =
        QStringLiteral(
            "SELECT t, %1 FROM minute WHERE t >= ? AND t <= ? AND t <= ? ORDER BY t, "
            "source")
            .arg(history::schema::MinuteValueColumns().join(", "));
    plan.prepare("EXPLAIN QUERY PLAN " + sql);
    for (int i = 0; i < 3; ++i) {
        plan.addBindValue(rawFrom - 5 * kDayMs);
    }
    QStringList steps;
    if (plan.exec()) {
        while (plan.next()) {
            steps << plan.value(3).toString();
        }
    }
    const QString said = steps.join("; ");
    const bool indexed = said.contains("INDEX minute_t") && !said.contains("TEMP B-TREE");
    QSqlQuery empty(db);
    empty.prepare(sql);
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 3; ++i) {
        empty.addBindValue(rawFrom - 5 * kDayMs);
    }
    if (!empty.exec()) {
        Fail("the minute query failed");
    }
    while (empty.next()) {
    }
    const double ms = took.nsecsElapsed() / 1e6;
    PrintRow({"record: minute rows of an empty range (" + std::to_string(30 * 1440) + " minutes)",
              Format(ms, 3, "ms") + " — " + said.toStdString(), "—", "an index, no sort",
              Verdict(indexed)});
    empty.finish();
    plan.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("plan");
}

// The bytes of the journals beside the record at `path` (they are removed at the close).
long long JournalBytes(const QString& path) {
    long long bytes = 0;
    const QDir folder = QFileInfo(path).absoluteDir();
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files)) {
        if (file.fileName().startsWith(history::JournalPrefix(path))) {
            bytes += file.size();
        }
    }
    return bytes;
}

// Writes out the dirty pages of every file in `folder` (the record, its log, index and
// journal), as the kernel's write-back does with pages older than its expiry; a page written
// out and then changed again is counted again, as on a PC with the kernel's default expiry of
// 30 s.
void WriteBack(const QString& folder) {
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        const int fd = ::open(QFile::encodeName(file.filePath()).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
    }
}

// The child: records at the monitor's pace into a new file of `pageSize`, committing from the
// journal every `commitMs` (0: no journal, a commit each batch), writing its files out every
// `writebackS` seconds (0: when the kernel does), then prints the replies, the bytes written,
// the bytes the journal held and the bytes of the close.
int WriteChild(const QString& path, int pageSize, int commitMs, int writebackS, int seconds) {
    MakeFile(path, pageSize);
    history::HistoryOptions options;
    options.location.path = path;
    options.keepDays = 36500;
    options.journalCommitMs = commitMs;
    auto recorder = std::make_unique<history::HistoryRecorder>(options);
    recorder->SetSource("/dev/ttyS0", 1);
    history::MeasurementRecord warm;
    warm.time = history::NowMs();
    recorder->RecordMeasurement(warm);  // the schema is made before the count starts
    recorder->Flush();
    QThread::msleep(1000);
    const long long before = WrittenBytes();
    int replies = 0;
    QElapsedTimer clock;
    clock.start();
    for (qint64 cycle = 0; cycle * 2000 < seconds * 1000LL; ++cycle) {
        while (clock.elapsed() < cycle * 2000) {
            QThread::msleep(5);
        }
        if (writebackS > 0 && cycle > 0 && cycle * 2 % writebackS == 0) {
            WriteBack(QFileInfo(path).absolutePath());
        }
        history::MeasurementRecord m;
        m.time = history::NowMs();
        m.registers = RegistersAt(m.time);
        recorder->RecordMeasurement(m);
        while (clock.elapsed() < cycle * 2000 + 835) {
            QThread::msleep(5);
        }
        history::StatusRecord s;
        s.time = history::NowMs();
        recorder->RecordStatus(s);
        replies += 2;
    }
    const long long journal = JournalBytes(path);
    const long long beforeClose = WrittenBytes() - before;
    recorder.reset();  // the last commit and the checkpoint at the close
    const long long written = WrittenBytes() - before;
    std::printf("%d %lld %lld %lld\n", replies, written, journal, written - beforeClose);
    return 0;
}

// Bytes a reply keeps in the file: a day's worth of pairs, batched, per reply.
double KeptPerReply(const QString& dir) {
    const QString path = dir + "/kept.sqlite";
    history::SqliteStore store(path);
    if (!store.Open().ok) {
        Fail("cannot create the kept file");
    }
    const auto size = [&] {
        QSqlQuery q(store.Database());
        q.exec("PRAGMA page_count");
        q.next();
        const qint64 pages = q.value(0).toLongLong();
        q.exec("PRAGMA freelist_count");
        q.next();
        const qint64 free = q.value(0).toLongLong();
        q.exec("PRAGMA page_size");
        q.next();
        return (pages - free) * q.value(0).toLongLong();
    };
    const qint64 before = size();
    std::vector<history::QueuedRecord> batch;
    const int pairs = 20000;
    for (int i = 0; i < pairs; ++i) {
        history::MeasurementRecord m;
        m.time = TimeMs{1798761600000} + i * 2000;
        m.registers = RegistersAt(m.time);
        history::StatusRecord s;
        s.time = m.time + 835;
        batch.push_back({Source(), m});
        batch.push_back({Source(), s});
    }
    if (store.Write(batch)) {
        Fail("cannot write the kept rows");
    }
    return static_cast<double>(size() - before) / (2.0 * pairs);
}

// The writers measured: page size and how long replies wait in the journal (0: no journal,
// each batch committed as it comes, as before the journal), the monitor's own first.
// Most of them also write their files out every 30 s, as the kernel does at its default
// expiry of dirty pages (a machine whose expiry is longer writes less: what is written out
// late may have changed several times).
struct WriterSetup {
    int pageSize;
    int commitMs;
    int writebackS;
};
constexpr WriterSetup kWriterSetups[] = {
    {1024, 300000, 30}, {1024, 120000, 30}, {1024, 60000, 30}, {1024, 0, 30},
    {1024, 30000, 30},  {1024, 10000, 30},  {4096, 0, 30},     {512, 0, 30},
    {1024, 60000, 0},   {1024, 0, 0},       {1024, 30000, 0},  {4096, 0, 0},
};

struct Writers {
    double kept = 0;
    std::vector<std::pair<WriterSetup, std::unique_ptr<ChildProcess>>> children;
};

// Starts a writing child per setup; they run while the other figures are taken.
Writers StartWriters(const QString& dir, int seconds) {
    Writers writers;
    writers.kept = KeptPerReply(dir);
    const std::string self = BesideThisProgram("lumacor-bench-record");
    for (const WriterSetup& setup : kWriterSetups) {
        const std::string path = (dir + QStringLiteral("/write-%1-%2-%3/record.sqlite")
                                            .arg(setup.pageSize)
                                            .arg(setup.commitMs)
                                            .arg(setup.writebackS))
                                     .toStdString();
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        writers.children.emplace_back(
            setup,
            std::make_unique<ChildProcess>(
                std::vector<std::string>{
                    self, "--write-child", path, "--page-size", std::to_string(setup.pageSize),
                    "--commit-ms", std::to_string(setup.commitMs), "--writeback",
                    std::to_string(setup.writebackS), "--seconds", std::to_string(seconds)},
                std::vector<std::string>{}, true));
    }
    return writers;
}

void CollectWriters(Writers& writers, int seconds) {
    for (auto& [setup, process] : writers.children) {
        const std::optional<std::string> line =
            process->ReadLine(std::chrono::milliseconds((seconds + 60) * 1000));
        int replies = 0;
        long long written = 0;
        long long journal = 0;
        long long atClose = 0;
        if (!line ||
            std::sscanf(line->c_str(), "%d %lld %lld %lld", &replies, &written, &journal,
                        &atClose) != 4 ||
            replies == 0) {
            Fail("a writing child gave no figure");
        }
        const double perReply = static_cast<double>(written) / replies;
        const std::string how = setup.commitMs == 0
                                    ? "no journal, a commit each poll cycle"
                                    : "journal, a commit every " +
                                          std::to_string(setup.commitMs / 1000) + " s (" +
                                          Format(static_cast<double>(journal) / replies, 0, "B") +
                                          " a reply appended to it)";
        const std::string writeback =
            setup.writebackS == 0
                ? ", written out by the kernel"
                : ", written out every " + std::to_string(setup.writebackS) + " s";
        PrintRow({"record: bytes written per reply at the monitor's pace, page size " +
                      std::to_string(setup.pageSize) + ", " + how + writeback + " (" +
                      std::to_string(replies) + " replies; journal, file, log, index, checkpoints)",
                  Format(perReply, 0, "B") + " (" + Format(perReply / writers.kept, 1, "×") + "; " +
                      Format(static_cast<double>(atClose) / replies, 0, "B") +
                      " of it at the close)",
                  Format(writers.kept, 1, "B") + " kept a reply", "≤ 20 × kept",
                  Verdict(perReply <= 20 * writers.kept)});
        process->Stop();
    }
}

void PruneBacklog(const QString& dir) {
    const QString path = dir + "/prune.sqlite";
    const TimeMs now = history::NowMs();
    history::SqliteStore store(path);
    if (!store.Open().ok) {
        Fail("cannot create the pruned file");
    }
    WriteRaw(store, history::MinuteOf(now - 3 * kDayMs), now);
    history::Rollup(store.Database()).RunToEnd(now);
    const qint64 before = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
    history::Retention retention(store.Database(), 1);
    double longest = 0;
    int steps = 0;
    for (bool more = true; more; ++steps) {
        QElapsedTimer took;
        took.start();
        more = retention.Step(now);
        longest = std::max(longest, took.nsecsElapsed() / 1e6);
    }
    store.Close();  // the checkpoint, which cuts the file to what it holds
    const qint64 after = QFileInfo(path).size();
    PrintRow({"record: pruning 2 of 3 days (--keep-days 1), longest step the writer waits for (" +
                  std::to_string(steps) + " steps)",
              Format(longest, 1, "ms") + "; file " + Format(before / 1e6, 1, "MB") + " → " +
                  Format(after / 1e6, 1, "MB"),
              "—", "≤ 50 ms a step, space given back",
              Verdict(longest <= 50 && after < before / 2)});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const Options options(argc, argv);
    if (const std::string child = options.Text("--write-child", ""); !child.empty()) {
        return WriteChild(QString::fromStdString(child), options.Number("--page-size", 4096),
                          options.Number("--commit-ms", 0), options.Number("--writeback", 0),
                          options.Number("--seconds", 60));
    }
    const QString base = QString::fromStdString(options.Text("--folder", ""));
    QTemporaryDir dir(base.isEmpty() ? QCoreApplication::applicationDirPath() + "/record-XXXXXX"
                                     : base + "/record-XXXXXX");
    if (!dir.isValid()) {
        Fail("cannot make a folder to work in");
    }
    const int seconds = options.Number("--seconds", 60);
    Writers writers = StartWriters(dir.path(), seconds);
    for (const int pageSize : {4096, 1024, 512}) {
        Export(dir.path(), options.Number("--days", 7), pageSize);
    }
    PruneBacklog(dir.path());
    CollectWriters(writers, seconds);
    return 0;
}
