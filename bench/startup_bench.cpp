// lumacor-bench-startup: from process start to the main window shown and to the first poll on
// the wire, for the real program, beside the smallest Qt Widgets program as the floor.
//
//   lumacor-bench-startup [--runs 5] [--lumacor PATH] [--floor PATH] [--offscreen-only]
//
// Offscreen (always): the first poll leaves when timer 1, started as the window opens, first
// fires, so the window opened one period before the first request reached the unit. The floor
// program reports the moment after its show() itself.
// On an X display ($DISPLAY, e.g. under xvfb-run; no window manager): the moment the server
// reports a top-level window of the program's process mapped, for both programs. Without a
// display these rows cannot be taken, and the program fails unless told --offscreen-only.
// Every figure that cannot be taken ends the program with status 1 and says which.
// The start is the clock reading just before the process is spawned. Each figure is the median
// of the runs, started one after the other.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/options.h"
#include "bench/poll_series.h"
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

std::optional<Samples> MonitorOffscreen(PanelSimulator& unit, const std::string& program,
                                        int runs) {
    Samples samples;
    for (int run = 0; run < runs; ++run) {
        unit.ClearRequestLog();
        ChildProcess monitor({program, "--port", unit.DevicePath()}, {"QT_QPA_PLATFORM=offscreen"});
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

    PanelSimulator unit;
    unit.Start();

    const std::optional<Samples> monitor = MonitorOffscreen(unit, lumacor, runs);
    const std::optional<Samples> floorOffscreen = FloorOffscreen(floor, runs);
    if (!monitor || !floorOffscreen) {
        return Fail("a program did not start on the offscreen platform");
    }
    const double window = Median(monitor->windowMs);
    PrintRow({"start-up: process start → main window shown (offscreen: first request − 1000 ms)" +
                  runsNote,
              Summary(monitor->windowMs),
              Summary(floorOffscreen->windowMs) + " (one window, one label, after its show())",
              "≤ 250 ms", Verdict(window <= 250.0)});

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
    const std::optional<Samples> mapped =
        OnDisplay(*watch, &unit, {lumacor, "--port", unit.DevicePath()}, runs);
    const std::optional<Samples> floorMapped = OnDisplay(*watch, nullptr, {floor}, runs);
    if (!mapped || !floorMapped) {
        return Fail("a program's window was not seen mapped on the X server");
    }
    PrintRow({"start-up: process start → main window mapped (X server, MapNotify)" + runsNote,
              Summary(mapped->windowMs),
              Summary(floorMapped->windowMs) + " (one window, one label)", "≤ 250 ms",
              Verdict(Median(mapped->windowMs) <= 250.0)});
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
    return 0;
}
