// lumacor-bench-history: what keeping the record costs.
//
//   lumacor-bench-history [--replies 20000] [--commits 500] [--raw-days 90]
//
// 1. The window thread's cost per recorded reply: PanelRecording::OnReply on an intact reply
//    (the copy of its values, the events of a status reply, the hand-over to the writer's
//    queue), timed call by call while the writer thread commits behind it.
// 2. The writer's CPU per reply: the process's CPU time less the calling thread's, over
//    `--commits` replies each committed on its own (as at the 1 s poll cycle), and over a
//    backlog of `--replies` replies committed in batches.
// 3. Bytes per day at the default cycle (43 200 measurement and 43 200 status replies a day)
//    beside the information floor, the payload bytes the replies carried (34 and 16).
// 4. A synthesised year: `--raw-days` days of raw replies and the rest of the year as minute
//    aggregates, written in the record's own schema; the file's size, and ten years of
//    aggregates computed from the measured size of a day of them.
// Every figure is measured here; a figure that cannot be measured fails the run.

#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/panel_recording.h"
#include "bench/options.h"
#include "bench/table_row.h"
#include "history/record_blobs.h"
#include "history/retention.h"
#include "history/schema_sql.h"
#include "protocol/crc.h"
#include "protocol/requests.h"

namespace {

using namespace lumacor;
using namespace lumacor::bench;
using Clock = std::chrono::steady_clock;
using history::TimeMs;

// Payload bytes alone, with no row header, time or key, so a stored row can approach but not reach
// them. The 34 and 16 add up to the 50 bytes of a reply pair, and 19 is the length of the blob
// that CellRows binds.
constexpr double kMeasurementFloor = 34;
constexpr double kStatusFloor = 16;
constexpr double kCellFloor = 19;
constexpr int kRepliesPerDay = 43200;  // of each kind: one request a second, alternating

// Being noreturn, it lets callers carry on after a check without an error path: a step that fails
// ends the process with status 1 before its row is printed.
[[noreturn]] void Fail(const QString& why) {
    std::fprintf(stderr, "lumacor-bench-history: %s\n", qPrintable(why));
    std::exit(1);
}

// CPU time of the calling thread alone, in µs: 2 s and 500 000 ns give 2 000 500. Only the
// difference of two readings on the same thread means anything.
double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// User and system time of all the process's threads together. Less the calling thread's own time,
// it leaves what the other threads used, which is how WriterCpu gets at the writer without a
// handle on its thread.
double ProcessCpuUs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
        return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// Builds a Modbus reply with a valid CRC, the intact kind whose recording is to be timed. The
// length must be at least 5: three header bytes and two of CRC. With 21, the count byte is 16, the
// payload fills indices 3 to 18 and the CRC sits in 19 and 20.
std::vector<std::uint8_t> Reply(std::size_t length, int seed) {
    std::vector<std::uint8_t> reply(length, 0);
    reply[0] = 1;
    reply[1] = 3;
    reply[2] = static_cast<std::uint8_t>(length - 5);
    for (std::size_t i = 3; i + 2 < length; ++i) {
        reply[i] = static_cast<std::uint8_t>((seed * 7 + i * 13) & 0xFF);
    }
    // The CRC covers everything before its own two bytes, so it has to come after the payload is
    // filled in. It goes out low byte first, as Modbus RTU has it.
    const std::uint16_t crc = Crc16Modbus(std::span(reply).first(length - 2));
    reply[length - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    reply[length - 1] = static_cast<std::uint8_t>(crc >> 8);
    return reply;
}

history::HistoryOptions OptionsFor(const QString& path) {
    history::HistoryOptions options;
    options.location.path = path;
    options.keepDays = 36500;  // nothing is pruned while measuring
    return options;
}

void WindowThreadCost(const QString& dir, int replies) {
    // Declared before the recording, which holds a pointer to it, so that it is destroyed after
    // it.
    history::HistoryRecorder recorder(OptionsFor(dir + "/window.sqlite"));
    PanelRecording recording({.recorder = &recorder});
    SessionSettings settings;
    settings.acSupplyMode = AcSupplyMode::Both;
    settings.batteryGroupIndex = 1;
    // All 32 replies are built before the clock starts, which keeps the CRC work out of the
    // figures. Measurement replies sit at even indices and status replies at odd ones, so walking
    // them modulo 32 alternates the kinds.
    std::vector<std::vector<std::uint8_t>> samples;
    for (int i = 0; i < 16; ++i) {
        samples.push_back(Reply(kMeasurementReplyLength, i));
        samples.push_back(Reply(kStatusReplyLength, i));
    }
    std::vector<double> us;
    // Room for every sample up front, so that no reallocation falls within the CPU time taken
    // around the loop.
    us.reserve(static_cast<std::size_t>(replies));
    const double cpuBefore = ThreadCpuUs();
    for (int i = 0; i < replies; ++i) {
        const auto& reply = samples[static_cast<std::size_t>(i) % samples.size()];
        const auto start = Clock::now();
        recording.OnReply(reply, settings);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Read before the Flush, so that waiting for the writer is not charged to the window thread.
    // This mean also holds the loop's own clock readings and push_back, which the per-call times
    // mostly leave out.
    const double cpuPerReply = (ThreadCpuUs() - cpuBefore) / replies;
    if (!recorder.Flush(60000)) {
        Fail("the writer did not keep up within a minute");
    }
    const double median = Median(us);
    const double p99 = Percentile(us, 99);
    // Only the wall-clock median decides the verdict; p99 and the CPU mean are there to be read
    // beside it.
    PrintRow({"history: window-thread cost per recorded reply (" + std::to_string(replies) +
                  " replies, half status with its events)",
              "median " + Format(median, 2, "µs") + ", p99 " + Format(p99, 2, "µs") + " (CPU " +
                  Format(cpuPerReply, 2, "µs") + " a reply)",
              "—", "≤ 20 µs (median)", Verdict(median <= 20.0)});
}

void WriterCpu(const QString& dir, int commits, int replies) {
    history::HistoryRecorder recorder(OptionsFor(dir + "/writer.sqlite"));
    // One empty record, flushed before any reading is taken, so that the cost of opening the store
    // stays out of the per-reply figures.
    recorder.RecordMeasurement({history::NowMs(), {}, {}});
    if (!recorder.Flush(10000)) {
        Fail("the store did not open");
    }
    const auto measurement = [](int i) {
        history::MeasurementRecord m;
        m.time = history::NowMs();
        m.registers.fill(static_cast<std::uint16_t>(200 + i % 50));
        return m;
    };
    double process = ProcessCpuUs();
    double self = ThreadCpuUs();
    for (int i = 0; i < commits; ++i) {
        recorder.RecordMeasurement(measurement(i));
        // Waiting here after each record keeps the next one from joining it in a batch, so each
        // reply bears the cost of its own commit.
        if (!recorder.Flush(10000)) {
            Fail("a commit did not finish");
        }
    }
    // For example, 900 000 µs for the process, less 100 000 µs for this thread, over 500 commits
    // gives 1600 µs each. Any further thread of the process would be counted as the writer.
    const double single = ((ProcessCpuUs() - process) - (ThreadCpuUs() - self)) / commits;
    // Both clocks are read again, or the single commits above would be counted into the backlog.
    process = ProcessCpuUs();
    self = ThreadCpuUs();
    // Nothing waits inside this loop, so records pile up in the queue and the writer can take many
    // in one transaction. The Flush after it must come before the clocks are read, or unfinished
    // work would be missed.
    for (int i = 0; i < replies; ++i) {
        recorder.RecordMeasurement(measurement(i));
    }
    if (!recorder.Flush(60000)) {
        Fail("the backlog was not written within a minute");
    }
    const double batched = ((ProcessCpuUs() - process) - (ThreadCpuUs() - self)) / replies;
    PrintRow({"history: writer CPU per reply, one commit each (the 1 s poll cycle)",
              Format(single, 1, "µs"), "—", "none set", kNoVerdict});
    PrintRow({"history: writer CPU per reply, a backlog written in batches",
              Format(batched, 1, "µs"), "—", "none set", kNoVerdict});
}

// Rows straight into the schema, as the writer would leave them, but in a few big
// transactions so that a year takes seconds.
class Synthesiser {
  public:
    // Starts from an empty file, without a log left beside it, so that sizes count only what this
    // object writes. The connection name "synth" is shared by the whole process, so only one
    // Synthesiser may live at a time; Sizes keeps each in its own block.
    explicit Synthesiser(const QString& path) {
        QFile::remove(path);
        QFile::remove(path + "-wal");
        db_ = QSqlDatabase::addDatabase("QSQLITE", "synth");
        db_.setDatabaseName(path);
        if (!db_.open()) {
            Fail(db_.lastError().text());
        }
        Exec("PRAGMA journal_mode=WAL");
        // No waiting for the disk: a crash could lose the file, but it is thrown away anyway, and
        // the setting does not change how many bytes the rows take.
        Exec("PRAGMA synchronous=OFF");
        for (const QString& statement :
             history::schema::CreateStatements(history::schema::Dialect::kSqlite)) {
            Exec(statement);
        }
        // The only source row; the inserts below refer to it as source 1.
        Exec("INSERT INTO source (host, device, address) VALUES ('bench', '/dev/ttyS0', 1)");
    }
    ~Synthesiser() {
        // The order matters to Qt: removeDatabase expects no handle or query still using the
        // connection, so db_ is closed and replaced by an empty handle first.
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("synth");
    }
    void Exec(const QString& sql) {
        QSqlQuery query(db_);
        if (!query.exec(sql)) {
            Fail(sql + ": " + query.lastError().text());
        }
    }
    // One day of raw replies starting at `day`, one a second, alternating kinds.
    void RawDay(TimeMs day) {
        Exec("BEGIN");
        QSqlQuery m(db_), s(db_);
        m.prepare(
            "INSERT INTO measurement (t, clock, source, settings, registers) VALUES (?, NULL, 1, "
            "13, ?)");
        s.prepare(
            "INSERT INTO status (t, clock, source, settings, bytes) VALUES (?, NULL, 1, 13, ?)");
        history::Registers registers{};
        std::array<std::uint8_t, 16> bytes{};
        for (int i = 0; i < kRepliesPerDay; ++i) {
            for (std::size_t r = 0; r < registers.size(); ++r) {
                registers[r] = static_cast<std::uint16_t>(200 + (i + r) % 40);
            }
            bytes[5] = static_cast<std::uint8_t>(i / 3600);
            // Measurements fall on even seconds and status replies on odd ones. The last pair, i =
            // 43 199, lands at 86 398 and 86 399 s, so the next day's rows start without overlap.
            m.addBindValue(day + 2000LL * i);
            m.addBindValue(history::RegistersBlob(registers));
            s.addBindValue(day + 2000LL * i + 1000);
            s.addBindValue(history::BytesBlob(bytes));
            if (!m.exec() || !s.exec()) {
                Fail(m.lastError().text() + s.lastError().text());
            }
        }
        Exec("COMMIT");
    }
    void CellRows(TimeMs start, int rows) {
        Exec("BEGIN");
        QSqlQuery c(db_);
        c.prepare(
            "INSERT INTO cells (t, clock, source, grp, cell_count, volts) VALUES (?, NULL, 1, 1, "
            "18, ?)");
        std::array<std::uint8_t, 19> cells{};
        for (int i = 0; i < rows; ++i) {
            cells.fill(static_cast<std::uint8_t>(130 + i % 9));
            c.addBindValue(start + 60000LL * i);
            c.addBindValue(history::BytesBlob(cells));
            if (!c.exec()) {
                Fail(c.lastError().text());
            }
        }
        Exec("COMMIT");
    }
    // One day of minute aggregates starting at `day`.
    void MinuteDay(TimeMs day) {
        // Taking the columns from the schema keeps names, placeholders and bound values equal in
        // number: three columns give three names and ", ?, ?, ?". The fixed 30 matches 30 replies
        // of one kind in a minute.
        const QStringList columns = history::schema::MinuteValueColumns();
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("INSERT INTO minute (t, source, n, %1) VALUES (?, 1, 30%2)")
                      .arg(columns.join(", "), QStringLiteral(", ?").repeated(columns.size())));
        Exec("BEGIN");
        for (int minute = 0; minute < 1440; ++minute) {
            q.addBindValue(day + 60000LL * minute);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                // Varies by minute and column between 199 and 240: in minute 0 the first three
                // columns get 199, 201 and 203.
                q.addBindValue(200 + (minute + c) % 40 + (c % 3) - 1);
            }
            if (!q.exec()) {
                Fail(q.lastError().text());
            }
        }
        Exec("COMMIT");
    }
    // Moves the log's pages into the main file and cuts the log to nothing, so that SizeOf does
    // not count a page in both. It must run outside a transaction.
    void Checkpoint() { Exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

  private:
    QSqlDatabase db_;
};

// A log that does not exist counts as 0, so this works both while the database is open and after
// it is closed.
qint64 SizeOf(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + "-wal").size();
}

std::string Bytes(double bytes) {
    if (bytes >= 1e9) {
        return Format(bytes / 1e9, 2, "GB");
    }
    if (bytes >= 1e6) {
        return Format(bytes / 1e6, 2, "MB");
    }
    return Format(bytes, 0, "B");
}

void Sizes(const QString& dir, int rawDays) {
    const TimeMs dayMs = history::Retention::kDayMs;
    // 365 days back, so that the synthesised year ends at about the present.
    const TimeMs start = history::MinuteOf(history::NowMs()) - 365 * dayMs;
    // 43 200 × 50 = 2 160 000 bytes, shown as 2.16 MB, which makes the limit 4.32 MB.
    const double floorPerDay = kRepliesPerDay * (kMeasurementFloor + kStatusFloor);
    {
        const QString path = dir + "/day.sqlite";
        {
            Synthesiser day(path);
            day.RawDay(start);
            day.Checkpoint();
        }
        // Includes the empty schema's pages, a small share of a whole day; the cell rows below are
        // fewer, so there the empty size is subtracted.
        const double perDay = static_cast<double>(SizeOf(path));
        PrintRow(
            {"history: raw bytes per day at the default cycle (43 200 measurement + 43 200 "
             "status replies)",
             Bytes(perDay) + " (" + Format(perDay / (2.0 * kRepliesPerDay), 1, "B") + " a reply)",
             Bytes(floorPerDay) + " (payload: 34 + 16 bytes a pair)",
             "≤ 2 × floor = " + Bytes(2 * floorPerDay), Verdict(perDay <= 2 * floorPerDay)});
    }
    {
        const QString path = dir + "/cells.sqlite";
        constexpr int kRows = 20000;
        qint64 empty = 0;
        {
            Synthesiser cells(path);
            cells.Checkpoint();
            empty = SizeOf(path);
            cells.CellRows(start, kRows);
            cells.Checkpoint();
        }
        const double perRow = static_cast<double>(SizeOf(path) - empty) / kRows;
        // The "20 000 rows" and "38 B" in the texts are written out by hand and must follow kRows
        // and kCellFloor if those change.
        PrintRow({"history: bytes per cell-voltage reply (20 000 rows)", Format(perRow, 1, "B"),
                  Format(kCellFloor, 0, "B") + " (payload)", "≤ 2 × floor = 38 B",
                  Verdict(perRow <= 2 * kCellFloor)});
    }
    const QString path = dir + "/year.sqlite";
    const auto began = Clock::now();
    qint64 rawSize = 0;
    {
        Synthesiser year(path);
        // The oldest days become aggregates and the newest stay raw: with 90 raw days, days 0 to
        // 274 are minute rows and 275 to 364 raw. The count must lie between 0 and 365.
        const int aggregatedDays = 365 - rawDays;
        for (int d = 0; d < aggregatedDays; ++d) {
            year.MinuteDay(start + d * dayMs);
        }
        year.Checkpoint();
        // Taken before the first raw day is written, so despite its name it is the size of the
        // aggregates and the schema; what the file gains afterwards is the raw share.
        rawSize = SizeOf(path);
        for (int d = aggregatedDays; d < 365; ++d) {
            year.RawDay(start + d * dayMs);
        }
        year.Checkpoint();
    }
    const double total = static_cast<double>(SizeOf(path));
    // The max keeps the division defined when all 365 days are raw.
    const double aggregatePerDay = static_cast<double>(rawSize) / std::max(1, 365 - rawDays);
    std::fprintf(stderr, "synthesised year written in %.1f s\n",
                 std::chrono::duration<double>(Clock::now() - began).count());
    PrintRow({"history: synthesised year (" + std::to_string(rawDays) + " days raw + " +
                  std::to_string(365 - rawDays) + " days of minute aggregates), file size",
              Bytes(total) + " (aggregates " + Bytes(aggregatePerDay) + " a day)",
              Bytes(floorPerDay * rawDays) + " (payload of the raw days alone)", "none set",
              kNoVerdict});
    // Scales the raw share to 90 days and adds 3653 days, ten years with three leap days, of
    // aggregates. If the raw share were 270 MB over 90 days and aggregates 0.2 MB a day, it would
    // be 270 + 730.6 MB, shown as 1.00 GB.
    PrintRow(
        {"history: the bound, 90 days raw + 10 years of minute aggregates (from the sizes "
         "per day above)",
         Bytes((total - static_cast<double>(rawSize)) / std::max(1, rawDays) * 90 +
               aggregatePerDay * 3653),
         "—", "none set", kNoVerdict});
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the first database is opened, since Qt looks for its SQL driver plugins
    // through the application's library paths.
    QCoreApplication application(argc, argv);
    const Options options(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        Fail("no temporary folder");
    }
    // Each part writes database files of its own in the temporary folder, so none adds to
    // another's sizes. The folder is removed when main returns.
    WindowThreadCost(dir.path(), options.Number("--replies", 20000));
    WriterCpu(dir.path(), options.Number("--commits", 500), options.Number("--replies", 20000));
    Sizes(dir.path(), options.Number("--raw-days", 90));
    return 0;
}
