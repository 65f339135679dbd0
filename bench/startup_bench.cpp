// lumacor-bench-startup: from process start to the main window shown and to the first poll on
// the wire, for the real program, beside the smallest Qt Widgets program as the floor.
//
//   lumacor-bench-startup [--runs 5] [--lumacor PATH] [--floor PATH] [--offscreen-only]
//                         [--record PATH]
//
// --record: the monitor records into this file (--history PATH), which should be large (the
// scripts/bench run gives it the trend benchmark's synthesised year, some 400 MB): start-up
// must not grow with the record. Its size is in the rows.
// Offscreen (always): the first poll leaves when timer 1, started as the window opens, first
// fires, so the window opened one period before the first request reached the unit. The floor
// program reports the moment after its show() itself.
// On an X display ($DISPLAY, e.g. under xvfb-run; no window manager): the moment the server
// reports a top-level window of the program's process mapped, for both programs. Without a
// display these rows cannot be taken, and the program fails unless told --offscreen-only.
// Every figure that cannot be taken ends the program with status 1 and says which.
// On the X display it also reads the resident memory of both programs after 20 s (the monitor
// polling and recording), as the poll benchmark does offscreen.
// The start is the clock reading just before the process is spawned. Each figure is the median
// of the runs, started one after the other.

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/options.h"
#include "bench/poll_series.h"
#include "bench/process_stats.h"
#include "bench/table_row.h"
#include "bench/window_watch.h"
#include "sim/panel_simulator.h"

namespace {

using namespace lumacor;
using namespace lumacor::bench;
using namespace std::chrono_literals;

constexpr auto kPeriod = 1000ms;
constexpr auto kWithin = 10s;

struct Samples {
    std::vector<double> windowMs;
    std::vector<double> firstPollMs;  // empty for the floor
};

std::string Summary(const std::vector<double>& samples) {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f ms (slowest %.1f)", Median(samples), Maximum(samples));
    return text;
}

// The first poll of one run of the monitor, in ms from its start; nothing if none came.
std::optional<double> FirstPollMs(PanelSimulator& unit, const ChildProcess& monitor) {
    if (!unit.WaitForRequests(1, kWithin)) {
        return std::nullopt;
    }
    return MillisecondsBetween(monitor.Started(), unit.RequestLog().front().received);
}

std::optional<Samples> MonitorOffscreen(PanelSimulator& unit,
                                        const std::vector<std::string>& arguments, int runs) {
    Samples samples;
    for (int run = 0; run < runs; ++run) {
        unit.ClearRequestLog();
        ChildProcess monitor(arguments, {"QT_QPA_PLATFORM=offscreen"});
        const std::optional<double> first = FirstPollMs(unit, monitor);
        if (!first) {
            return std::nullopt;
        }
        samples.firstPollMs.push_back(*first);
        samples.windowMs.push_back(*first - static_cast<double>(kPeriod.count()));
    }
    return samples;
}

std::optional<Samples> FloorOffscreen(const std::string& program, int runs) {
    Samples samples;
    for (int run = 0; run < runs; ++run) {
        ChildProcess floor({program}, {"QT_QPA_PLATFORM=offscreen"}, true);
        const std::optional<std::string> line = floor.ReadLine(kWithin);
        long long shownNs = 0;
        if (!line || std::sscanf(line->c_str(), "shown %lld", &shownNs) != 1) {
            return std::nullopt;
        }
        const Clock::time_point shown{std::chrono::nanoseconds(shownNs)};
        samples.windowMs.push_back(MillisecondsBetween(floor.Started(), shown));
    }
    return samples;
}

std::optional<Samples> OnDisplay(WindowWatch& watch, PanelSimulator* unit,
                                 const std::vector<std::string>& arguments, int runs) {
    Samples samples;
    for (int run = 0; run < runs; ++run) {
        watch.Drain();
        if (unit != nullptr) {
            unit->ClearRequestLog();
        }
        ChildProcess program(arguments, {"QT_QPA_PLATFORM=xcb"}, true);
        const std::optional<WindowWatch::Mapped> mapped = watch.WaitForMap(program.Pid(), kWithin);
        if (!mapped) {
            std::fprintf(stderr,
                         "lumacor-bench-startup: no window of %s was mapped within %lld s\n",
                         arguments.front().c_str(), static_cast<long long>(kWithin.count() / 1000));
            return std::nullopt;
        }
        std::fprintf(stderr, "%s: window \"%s\" mapped\n", arguments.front().c_str(),
                     mapped->title.c_str());
        samples.windowMs.push_back(MillisecondsBetween(program.Started(), mapped->when));
        if (unit != nullptr) {
            const std::optional<double> first = FirstPollMs(*unit, program);
            if (!first) {
                return std::nullopt;
            }
            samples.firstPollMs.push_back(*first);
        }
    }
    return samples;
}

// The resident memory of `arguments` run on the X display after `after`, in MiB.
std::optional<double> ResidentOnDisplay(const std::vector<std::string>& arguments,
                                        std::chrono::seconds after) {
    ChildProcess program(arguments, {"QT_QPA_PLATFORM=xcb"}, true);
    std::this_thread::sleep_for(after);
    const std::optional<ProcessSample> sample = SampleProcess(program.Pid());
    if (!sample) {
        return std::nullopt;
    }
    return sample->residentKiB / 1024.0;
}

std::string Ratio(double measured, double floor) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f ×", measured / floor);
    return text;
}

int Fail(const char* what) {
    std::fprintf(stderr, "lumacor-bench-startup: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options(argc, argv);
    const int runs = options.Number("--runs", 5);
    const std::string lumacor = options.Text("--lumacor", BesideThisProgram("lumacor"));
    const std::string floor = options.Text("--floor", BesideThisProgram("lumacor-bench-floor"));
    const std::string runsNote = ", median of " + std::to_string(runs);

    const std::string record = options.Text("--record", "");

    PanelSimulator unit;
    unit.Start();
    std::vector<std::string> monitorArguments{lumacor, "--port", unit.DevicePath()};
    std::string recordNote = ", recording into the usual file";
    if (!record.empty()) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(record, error);
        if (error) {
            return Fail(("the record " + record + " is not there: " + error.message()).c_str());
        }
        monitorArguments.insert(monitorArguments.end(), {"--history", record});
        recordNote = ", with a record of " + Format(static_cast<double>(bytes) / 1e6, 0, "MB");
    }

    const std::optional<Samples> monitor = MonitorOffscreen(unit, monitorArguments, runs);
    const std::optional<Samples> floorOffscreen = FloorOffscreen(floor, runs);
    if (!monitor || !floorOffscreen) {
        return Fail("a program did not start on the offscreen platform");
    }
    const double window = Median(monitor->windowMs);
    const double floorWindow = Median(floorOffscreen->windowMs);
    PrintRow({"start-up: process start → main window shown (offscreen: first request − 1000 ms)" +
                  recordNote + runsNote,
              Summary(monitor->windowMs) + ": " + Ratio(window, floorWindow),
              Summary(floorOffscreen->windowMs) + " (a dialog with five labels, after its show())",
              "≤ 1.2 × floor = " + Format(1.2 * floorWindow, 1, "ms"),
              Verdict(window <= 1.2 * floorWindow)});

    for (std::size_t i = 0; i < monitor->windowMs.size(); ++i) {
        std::fprintf(stderr, "offscreen run %zu: window %.1f ms, first request %.1f ms\n", i + 1,
                     monitor->windowMs[i], monitor->firstPollMs[i]);
    }
    if (options.Flag("--offscreen-only")) {
        std::fprintf(stderr, "lumacor-bench-startup: offscreen only, as asked\n");
        return 0;
    }
    std::unique_ptr<WindowWatch> watch = WindowWatch::Open();
    if (!watch) {
        return Fail(
            "no X display to watch (DISPLAY unset, or built without XCB): the start-up "
            "rows on the X server cannot be measured; run under xvfb-run, or pass "
            "--offscreen-only to leave them out");
    }
    const std::optional<Samples> mapped = OnDisplay(*watch, &unit, monitorArguments, runs);
    const std::optional<Samples> floorMapped = OnDisplay(*watch, nullptr, {floor}, runs);
    if (!mapped || !floorMapped) {
        return Fail("a program's window was not seen mapped on the X server");
    }
    const double floorMappedMs = Median(floorMapped->windowMs);
    PrintRow({"start-up: process start → main window mapped (X server, MapNotify)" + recordNote +
                  runsNote,
              Summary(mapped->windowMs) + ": " + Ratio(Median(mapped->windowMs), floorMappedMs),
              Summary(floorMapped->windowMs) + " (a dialog with five labels)",
              "≤ 1.2 × floor = " + Format(1.2 * floorMappedMs, 1, "ms"),
              Verdict(Median(mapped->windowMs) <= 1.2 * floorMappedMs)});
    std::vector<double> windowToPoll;
    for (std::size_t i = 0; i < mapped->windowMs.size(); ++i) {
        windowToPoll.push_back(mapped->firstPollMs[i] - mapped->windowMs[i]);
    }
    char measured[128];
    std::snprintf(measured, sizeof measured, "%.1f ms (%.1f ms after the window mapped)",
                  Median(mapped->firstPollMs), Median(windowToPoll));
    const double offBy = Median(windowToPoll) - static_cast<double>(kPeriod.count());
    PrintRow({"start-up: process start → first request on the wire (X server)" + runsNote, measured,
              "window + 1000 ms (by design)", "window + 1000 ms",
              Verdict(offBy >= -5.0 && offBy <= 20.0)});

    unit.ClearRequestLog();
    const std::optional<double> monitorMiB = ResidentOnDisplay(monitorArguments, 20s);
    const std::optional<double> floorMiB = ResidentOnDisplay({floor}, 20s);
    if (!monitorMiB || !floorMiB || unit.RequestLog().size() < 10) {
        return Fail(
            "the resident memory on the X server could not be read (a program ended, or "
            "the monitor did not poll)");
    }
    PrintRow({"footprint: resident memory after 20 s of polling, recording on (X server)",
              Format(*monitorMiB, 1, "MiB") + ": " + Ratio(*monitorMiB, *floorMiB),
              Format(*floorMiB, 1, "MiB") + " (a dialog with five labels)",
              "≤ 1.3 × floor = " + Format(1.3 * *floorMiB, 1, "MiB"),
              Verdict(*monitorMiB <= 1.3 * *floorMiB)});
    return 0;
}
