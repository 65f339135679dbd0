// The trend window on a synthesised year of record: opening it on 24 h, 30 d and a year, and a
// zoom step, each from the request to the chart drawn; the window thread's time per live
// reply; and, beside each opening, the same span drawn without the per-column reduction.
// Offscreen, in this process.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "bench/options.h"
#include "bench/record_synth.h"
#include "bench/table_row.h"
#include "history/trend_query.h"
#include "records/record_access.h"
#include "records/trend_window.h"

using namespace lumacor;
using namespace lumacor::bench;

namespace {

constexpr qint64 kMinuteMs = 60'000;
constexpr qint64 kDayMs = 86'400'000;
constexpr double kOpenGoalMs = 150;
constexpr double kLiveGoalMs = 2;

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds of wall time `step` takes, `times` times.
std::vector<double> Time(int times, const std::function<void()>& step) {
    std::vector<double> samples;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return samples;
}

std::string MedianMax(const std::vector<double>& samples) {
    return Format(Median(samples), 1, "ms") + " (max " + Format(Maximum(samples), 1, "ms") + ")";
}

struct Bench {
    RecordAccess& record;
    TrendWindow& window;
    qint64 now;
    int repeats;
    std::string layout;  // how the record keeps its aggregates, for the row's name

    // Request to chart drawn: the query, the series handed to the chart, and one paint.
    void Show(qint64 from, qint64 to) {
        window.ShowRange(from, to);
        window.RepaintNow();
    }
    double PointsPerColumn() const {
        return static_cast<double>(window.Chart().PointCount()) /
               static_cast<double>(window.ChosenSeries().size()) /
               static_cast<double>(window.Chart().PlotWidth());
    }

    // One opening row: reduced (measured) beside unreduced (floor column, drawn once).
    void Opening(const std::string& name, qint64 span) {
        window.SetPerColumnReduction(true);
        const std::vector<double> reduced = Time(repeats, [&] { Show(now - span, now); });
        const double perColumn = PointsPerColumn();
        // The query alone, as the window asks it, to tell its share from the chart's.
        const std::vector<double> query = Time(repeats, [&] {
            QString error;
            const std::optional<QSqlDatabase> db = record.Database(&error);
            history::TrendRequest request;
            request.fromMs = now - span;
            request.toMs = now;
            request.columns = window.Chart().PlotWidth();
            request.series = window.ChosenSeries();
            request.source = history::NewestSource(*db);
            history::QueryTrend(*db, request, &error);
        });
        window.SetPerColumnReduction(false);
        const std::vector<double> full = Time(1, [&] { Show(now - span, now); });
        const std::size_t fullPoints = window.Chart().PointCount();
        window.SetPerColumnReduction(true);
        const bool met = Median(reduced) <= kOpenGoalMs;
        PrintRow({"trend window: open " + name + " (4 values), request to chart drawn" + layout,
                  MedianMax(reduced) + ", of which the query " + Format(Median(query), 1, "ms") +
                      ", " + Format(perColumn, 2, "points a line a column"),
                  "without the reduction: " + Format(full.front(), 0, "ms") + ", " +
                      std::to_string(fullPoints) + " points",
                  "≤ 150 ms", Verdict(met)});
    }

    void Zoom() {
        window.SetPerColumnReduction(true);
        // Wheel steps in and out again around the middle of 30 days, as the wheel asks.
        qint64 from = now - 30 * kDayMs;
        qint64 to = now;
        bool in = true;
        const std::vector<double> steps = Time(repeats * 2, [&] {
            const qint64 middle = from + (to - from) / 2;
            const qint64 span = in ? (to - from) * 4 / 5 : (to - from) * 5 / 4;
            from = middle - span / 2;
            to = middle + span / 2;
            in = !in;
            Show(from, to);
        });
        const bool met = Median(steps) <= kOpenGoalMs;
        PrintRow({"trend window: one wheel zoom step on 30 d, request to chart drawn" + layout,
                  MedianMax(steps), "—", "≤ 150 ms", Verdict(met)});
    }

    // A reply every two seconds appended live: the window thread's CPU time for the append and
    // the paint that shows it.
    bool Live(const std::string& name, qint64 span, int replies) {
        window.SetPerColumnReduction(true);
        const qint64 clock = QDateTime::currentMSecsSinceEpoch();
        Show(clock - span, clock);
        if (!window.IsLive()) {
            std::fprintf(stderr, "the window did not go live on %s\n", name.c_str());
            return false;
        }
        std::vector<double> samples;
        for (int i = 1; i <= replies; ++i) {
            history::MeasurementRecord record;
            record.time = clock + i * 2000;
            record.registers.fill(230);
            record.registers[8] = static_cast<std::uint16_t>(240 + i % 5);
            record.registers[6] = static_cast<std::uint16_t>(0x8000 | (i % 50));
            const double before = ThreadCpuMs();
            window.OnMeasurementRecorded(record);
            window.RepaintNow();
            samples.push_back(ThreadCpuMs() - before);
        }
        const bool met = Percentile(samples, 99) <= kLiveGoalMs;
        PrintRow({"trend window: live reply on " + name + ", window-thread CPU (append + paint)" +
                      layout,
                  Format(Median(samples), 3, "ms") + " median, " +
                      Format(Percentile(samples, 99), 3, "ms") + " p99",
                  "—", "≤ 2 ms", Verdict(met)});
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const Options options(argc, argv);
    const int repeats = options.Number("--repeats", 7);
    const QString path = QString::fromStdString(
        options.Text("--record", QDir::temp().filePath("lumacor-bench-year.sqlite").toStdString()));

    // `--only live`: the live rows alone (with a small `--raw-days`, a quick turn when tuning).
    const bool liveOnly = options.Text("--only", "all") == "live";
    bool measured = true;
    const int rawDays = options.Number("--raw-days", 90);
    struct Layout {
        AggregateLayout aggregates;
        const char* name;
    };
    // The writer's own layout; `--layout before` adds the one earlier versions left (minutes
    // only past the raw retention, no hours), to compare.
    std::vector<Layout> layouts{{{true}, ", minutes and hours as the writer rolls them"}};
    if (options.Text("--layout", "writer") == "before") {
        layouts.push_back({{false}, ", minute rows past the raw retention only (earlier files)"});
    }
    for (const Layout& layout : layouts) {
        // The year ends at the clock's present, so that the window, which reads "now" from the
        // clock, is live at its end; it is made anew for every layout.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto removeRecord = [&path] {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                QFile::remove(path + QLatin1String(suffix));
            }
        };
        removeRecord();
        QElapsedTimer made;
        made.start();
        SynthesisedYear year;
        QString error;
        if (!SynthesiseYear(path, now, rawDays, layout.aggregates, &year, &error)) {
            std::fprintf(stderr, "cannot synthesise the year at %s: %s\n", qPrintable(path),
                         qPrintable(error));
            return 1;
        }
        std::fprintf(stderr,
                     "synthesised %lld raw, %lld minute and %lld hour rows in %.1f s into %s\n",
                     static_cast<long long>(year.rawRows), static_cast<long long>(year.minuteRows),
                     static_cast<long long>(year.hourRows),
                     static_cast<double>(made.elapsed()) / 1e3, qPrintable(path));

        history::StoreLocation location;
        location.path = path;
        auto record = std::make_shared<RecordAccess>(location);
        TrendWindow window(record);
        window.resize(1100, 620);
        window.show();
        QApplication::processEvents();
        window.ChooseSeries({history::SeriesKey::Measurement(8), history::SeriesKey::Measurement(7),
                             history::SeriesKey::Measurement(6),
                             history::SeriesKey::Measurement(10)});
        QApplication::processEvents();

        Bench bench{*record, window, now, repeats, layout.name};
        if (!liveOnly) {
            bench.Opening("24 h", kDayMs);
            bench.Opening("30 d", 30 * kDayMs);
            bench.Opening("1 year", 365 * kDayMs);
            bench.Zoom();
        }
        measured = bench.Live("10 min", 10 * kMinuteMs, 300) && measured;
        measured = bench.Live("24 h", kDayMs, 300) && measured;
        // `--keep`: the last year stays for the start-up benchmark, as a large record.
        if (!options.Flag("--keep") || &layout != &layouts.back()) {
            removeRecord();
        }
    }
    return measured ? 0 : 1;
}
