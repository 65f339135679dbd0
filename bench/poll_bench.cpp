// lumacor-bench-poll: the polling cycle of the real program and its footprint while it polls.
//
//   lumacor-bench-poll [--polls 120] [--lumacor PATH] [--floor PATH] [--floor-sized PATH]
//                      [--cadence PATH] [--c-master PATH]
//
// The monitor runs as its own process on the offscreen platform against a simulated unit in
// this process, whose request log gives the moment each poll arrived. Beside it, in the same
// run, each polling a unit of its own:
// - the bare two-timer cycle (lumacor-bench-cadence) with restarts corrected for the tick's
//   lateness, the floor of the poll figures and of the CPU time of polling at all;
// - the same cycle with plain restarts, as the main window makes them, which shows how much of
//   the monitor's timing is the cycle's own;
// - the plain C master (lumacor-bench-c-master), waiting in poll() for each byte and, a second
//   one, with VMIN set to the reply length: the floor of the CPU time, against which the
//   monitor's is given as a ratio;
// - the monitor again, on a line that hands over 8 bytes at a time;
// and, idle, the smallest Qt Widgets program (lumacor-bench-floor), the floor of the footprint,
// and the same with the main window's size and font (lumacor-bench-floor-sized).
// Resident memory is read after 60 s of polling; CPU time over the whole series, per minute and
// per reply byte received. Any figure that cannot be taken ends the program with status 1.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/child_process.h"
#include "bench/options.h"
#include "bench/poll_series.h"
#include "bench/process_stats.h"
#include "bench/table_row.h"
#include "protocol/requests.h"
#include "sim/panel_simulator.h"

namespace {

using namespace lumacor;
using namespace lumacor::bench;
using namespace std::chrono_literals;

constexpr auto kPeriod = 1000ms;
constexpr auto kFirstPollWithin = 15s;
const std::vector<std::string> kOffscreen = {"QT_QPA_PLATFORM=offscreen"};

// A simulated unit with a program polling it.
struct PolledUnit {
    explicit PolledUnit(std::vector<std::string> arguments, SimulatorOptions options = {})
        : unit(std::move(options)) {
        unit.Start();
        arguments.push_back("--port");
        arguments.push_back(unit.DevicePath());
        program = std::make_unique<ChildProcess>(arguments, kOffscreen);
    }

    // The first `count` polls; fewer if they did not come in time.
    std::vector<RequestRecord> Polls(std::size_t count, std::chrono::milliseconds timeout) {
        unit.WaitForRequests(count, timeout);
        std::vector<RequestRecord> log = unit.RequestLog();
        log.resize(std::min(log.size(), count));
        return log;
    }

    PanelSimulator unit;
    std::unique_ptr<ChildProcess> program;
};

// /proc readings of one process at the first poll, after 60 s of polling and at the last poll,
// with the moment of each reading and, for a program polling a unit, that unit.
struct Footprint {
    const char* name;
    const ChildProcess* process;
    const PanelSimulator* unit;  // nullptr for the idle floors
    std::vector<ProcessSample> samples;
    std::vector<Clock::time_point> taken;

    void Sample() {
        const std::optional<ProcessSample> sample = SampleProcess(process->Pid());
        if (!sample) {
            std::fprintf(stderr, "lumacor-bench-poll: %s has ended early\n", name);
            std::exit(1);
        }
        samples.push_back(*sample);
        taken.push_back(Clock::now());
    }
    double ResidentMiB() const { return samples.at(1).residentKiB / 1024.0; }
    double SpanMs() const { return MillisecondsBetween(taken.at(0), taken.at(2)); }
    // CPU time from the first reading to the last, per minute, by one of the two counts.
    double PerMinute(std::chrono::nanoseconds ProcessSample::*cpu) const {
        const std::chrono::nanoseconds used = samples.at(2).*cpu - samples.at(0).*cpu;
        return std::chrono::duration<double, std::milli>(used).count() * 60'000.0 / SpanMs();
    }
    double CpuMsPerMinute() const { return PerMinute(&ProcessSample::cpuStat); }
    // To the nanosecond: the figure the ratios are taken from.
    double SchedstatMsPerMinute() const { return PerMinute(&ProcessSample::cpuSchedstat); }
    // Reply bytes the unit sent between the first reading and the last: the replies to the
    // requests that came in that span, less the last one's, which leaves after it.
    std::size_t BytesReceived() const {
        std::size_t bytes = 0;
        const RequestRecord* last = nullptr;
        for (const RequestRecord& request : unit->RequestLog()) {
            if (request.received >= taken.at(0) && request.received < taken.at(2)) {
                bytes += request.replyLength;
                last = &request;
            }
        }
        return last != nullptr ? bytes - last->replyLength : 0;
    }
    // CPU time per reply byte received, in µs, from the schedstat count.
    double MicrosecondsPerByte() const {
        const std::chrono::nanoseconds used =
            samples.at(2).cpuSchedstat - samples.at(0).cpuSchedstat;
        const std::size_t bytes = BytesReceived();
        return bytes == 0 ? NAN : std::chrono::duration<double, std::micro>(used).count() / bytes;
    }
    // Why the CPU time of the span cannot be trusted, if it cannot: a thread ended within it
    // (its run time left the schedstat sum), or the schedstat sum and the process's own clock
    // (utime + stime of /proc/<pid>/stat, which counts ended threads too, in clock ticks)
    // differ by more than two ticks and 5 %.
    std::optional<std::string> CpuUnmeasured() const {
        if (samples.at(0).threads != samples.at(2).threads) {
            return std::string("a thread started or ended while its CPU time was counted");
        }
        const double stat =
            std::chrono::duration<double, std::milli>(samples.at(2).cpuStat - samples.at(0).cpuStat)
                .count();
        const double schedstat = std::chrono::duration<double, std::milli>(
                                     samples.at(2).cpuSchedstat - samples.at(0).cpuSchedstat)
                                     .count();
        const double tickMs = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        if (std::abs(stat - schedstat) > 2 * tickMs + 0.05 * schedstat) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "its CPU clock (utime + stime) counted %.0f ms, its threads' "
                          "schedstat %.1f ms",
                          stat, schedstat);
            return std::string(text);
        }
        return std::nullopt;
    }
    void Describe() const {
        std::fprintf(stderr,
                     "footprint of %-38s %5.1f MiB after 60 s, %5.1f MiB at the end; CPU %6.1f "
                     "ms/min (utime + stime), %6.1f ms/min (schedstat)",
                     name, ResidentMiB(), samples.at(2).residentKiB / 1024.0, CpuMsPerMinute(),
                     SchedstatMsPerMinute());
        if (unit != nullptr) {
            const long long wakeups = samples.at(2).wakeups - samples.at(0).wakeups;
            std::fprintf(stderr, ", %zu reply bytes, %.1f µs a byte, %.2f wake-ups a byte",
                         BytesReceived(), MicrosecondsPerByte(),
                         static_cast<double>(wakeups) / static_cast<double>(BytesReceived()));
        }
        std::fprintf(stderr, "\n");
        // Where it goes, by thread; a thread that started after the first reading counts whole.
        if (samples.at(2).cpuByThread.size() > 1) {
            std::fprintf(stderr, "  by thread:");
            for (const auto& [thread, cpu] : samples.at(2).cpuByThread) {
                const auto found = samples.at(0).cpuByThread.find(thread);
                const auto used =
                    cpu - (found == samples.at(0).cpuByThread.end() ? std::chrono::nanoseconds{}
                                                                    : found->second);
                std::fprintf(
                    stderr, " %s %.1f ms/min;", thread.c_str(),
                    std::chrono::duration<double, std::milli>(used).count() * 60'000.0 / SpanMs());
            }
            std::fprintf(stderr, "\n");
        }
    }
};

// The request frame as hex digits, for the C master's command line.
std::string Hex(const RequestFrame& frame) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : frame) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

std::vector<std::string> CMasterArguments(const std::string& program, bool vmin) {
    std::vector<std::string> arguments{program};
    if (vmin) {
        arguments.push_back("--vmin");
    }
    for (const auto& [request, length] : {std::pair{MeasurementRequest(1), kMeasurementReplyLength},
                                          std::pair{StatusRequest(1), kStatusReplyLength}}) {
        arguments.push_back(Hex(request));
        arguments.push_back(std::to_string(length));
    }
    return arguments;
}

// Where the monitor's memory goes beyond the floor's, largest first.
void DescribeResidentDifference(pid_t monitor, pid_t floor) {
    std::map<std::string, long> difference = ResidentByMapping(monitor);
    for (const auto& [mapping, kib] : ResidentByMapping(floor)) {
        difference[mapping] -= kib;
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [mapping, kib] : difference) {
        sorted.emplace_back(kib, mapping.empty() ? "(anonymous)" : mapping);
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::fprintf(stderr, "resident memory of lumacor less the floor's, by mapping:\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(10, sorted.size()); ++i) {
        std::fprintf(stderr, "  %+6ld KiB  %s\n", sorted[i].first, sorted[i].second.c_str());
    }
}

void Report(const char* name, const PollRhythm& rhythm, std::size_t count) {
    std::fprintf(stderr,
                 "%-28s %zu polls: |deviation| median %.3f ms, p99 %.3f ms, max %.3f ms; "
                 "mean gap − period %+.3f ms; drift %+.1f ms\n",
                 name, count, rhythm.medianMs, rhythm.p99Ms, rhythm.maxMs, rhythm.meanSignedMs,
                 rhythm.driftMs);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options(argc, argv);
    const auto polls = static_cast<std::size_t>(options.Number("--polls", 120));
    const std::string lumacor = options.Text("--lumacor", BesideThisProgram("lumacor"));
    const std::string floor = options.Text("--floor", BesideThisProgram("lumacor-bench-floor"));
    const std::string sizedFloor =
        options.Text("--floor-sized", BesideThisProgram("lumacor-bench-floor-sized"));
    const std::string cadence =
        options.Text("--cadence", BesideThisProgram("lumacor-bench-cadence"));
    const std::string cMaster =
        options.Text("--c-master", BesideThisProgram("lumacor-bench-c-master"));
    const auto seriesTimeout = kFirstPollWithin + kPeriod * static_cast<long>(polls);

    // The floors print when they are shown; that goes to a pipe nobody reads.
    ChildProcess floorWindow({floor}, kOffscreen, true);
    ChildProcess sizedFloorWindow({sizedFloor}, kOffscreen, true);
    PolledUnit monitor({lumacor});
    PolledUnit corrected({cadence});
    PolledUnit plain({cadence, "--plain"});
    // The same monitor on a line that hands over 8 bytes at a time, as a UART's receive FIFO
    // with its trigger at 8 does, rather than each byte on its own.
    SimulatorOptions fifoLine;
    fifoLine.faults.splitChunk = 8;
    fifoLine.faults.splitGap = 0ms;
    PolledUnit fifoMonitor({lumacor}, fifoLine);
    // The floor of the CPU time: the C master on the same byte-at-a-time line, waiting for
    // each byte, and with VMIN set to the bytes it still expects.
    PolledUnit cPerByte(CMasterArguments(cMaster, false));
    PolledUnit cVmin(CMasterArguments(cMaster, true));

    if (monitor.Polls(1, kFirstPollWithin).empty()) {
        std::fprintf(stderr, "lumacor-bench-poll: no poll from %s\n", lumacor.c_str());
        return 1;
    }
    std::vector<Footprint> footprints{
        {"lumacor", monitor.program.get(), &monitor.unit, {}, {}},
        {"the floor (a dialog, five labels)", &floorWindow, nullptr, {}, {}},
        {"the floor with the main window's size", &sizedFloorWindow, nullptr, {}, {}},
        {"the poll cycle alone", corrected.program.get(), &corrected.unit, {}, {}},
        {"lumacor on a line with an 8-byte FIFO",
         fifoMonitor.program.get(),
         &fifoMonitor.unit,
         {},
         {}},
        {"the C master, poll() per byte", cPerByte.program.get(), &cPerByte.unit, {}, {}},
        {"the C master, VMIN = reply length", cVmin.program.get(), &cVmin.unit, {}, {}},
    };
    const auto sampleAll = [&] {
        for (Footprint& footprint : footprints) {
            footprint.Sample();
        }
    };
    // The CPU time is counted from poll 35 (or a third of the series) to the last: by then
    // the threads Qt's pool starts for the first paint have ended (30 s idle), which would
    // otherwise leave the count within the span.
    monitor.Polls(std::max<std::size_t>(2, std::min<std::size_t>(35, polls / 3)), seriesTimeout);
    sampleAll();
    monitor.Polls(std::min<std::size_t>(61, polls), seriesTimeout);  // 60 s after the first
    sampleAll();
    DescribeResidentDifference(monitor.program->Pid(), floorWindow.Pid());
    const std::vector<RequestRecord> monitorPolls = monitor.Polls(polls, seriesTimeout);
    sampleAll();
    const std::vector<RequestRecord> correctedPolls = corrected.Polls(polls, 10s);
    const std::vector<RequestRecord> plainPolls = plain.Polls(polls, 10s);
    if (monitorPolls.size() < polls || correctedPolls.size() < polls || plainPolls.size() < polls) {
        std::fprintf(stderr, "lumacor-bench-poll: polls missing (%zu, %zu, %zu of %zu)\n",
                     monitorPolls.size(), correctedPolls.size(), plainPolls.size(), polls);
        return 1;
    }
    if (!AlternatesAndAnswered(monitorPolls)) {
        std::fprintf(stderr, "lumacor-bench-poll: the monitor's polls do not alternate\n");
    }

    const PollRhythm rhythm = RhythmOf(monitorPolls, kPeriod);
    const PollRhythm floorRhythm = RhythmOf(correctedPolls, kPeriod);
    Report("lumacor", rhythm, monitorPolls.size());
    Report("cycle, corrected restarts", floorRhythm, correctedPolls.size());
    Report("cycle, plain restarts", RhythmOf(plainPolls, kPeriod), plainPolls.size());
    for (const Footprint& footprint : footprints) {
        footprint.Describe();
        // A program that polled too little in the span measured nothing worth comparing.
        if (footprint.unit != nullptr && footprint.BytesReceived() < polls * 5) {
            std::fprintf(stderr, "lumacor-bench-poll: %s received only %zu reply bytes\n",
                         footprint.name, footprint.BytesReceived());
            return 1;
        }
        if (const std::optional<std::string> why = footprint.CpuUnmeasured()) {
            std::fprintf(stderr, "lumacor-bench-poll: the CPU time of %s was not measured: %s\n",
                         footprint.name, why->c_str());
            return 1;
        }
    }

    const std::string seriesNote = " (" + std::to_string(polls) + " polls)";
    const std::string floorNote = " (the cycle alone, restarts corrected for lateness)";
    PrintRow({"poll period: median deviation from 1000 ms" + seriesNote,
              Format(rhythm.medianMs, 3, "ms"), Format(floorRhythm.medianMs, 3, "ms") + floorNote,
              "≤ 1 ms", Verdict(rhythm.medianMs <= 1.0)});
    PrintRow({"poll period: p99 deviation from 1000 ms" + seriesNote, Format(rhythm.p99Ms, 3, "ms"),
              Format(floorRhythm.p99Ms, 3, "ms") + floorNote, "≤ 5 ms",
              Verdict(rhythm.p99Ms <= 5.0)});
    PrintRow({"poll drift: poll " + std::to_string(polls) + " − poll 1 − " +
                  std::to_string(polls - 1) + " s",
              Format(rhythm.driftMs, 1, "ms"), Format(floorRhythm.driftMs, 1, "ms") + floorNote,
              "≤ 20 ms", Verdict(std::abs(rhythm.driftMs) <= 20.0)});

    const Footprint& main = footprints[0];
    const Footprint& bare = footprints[1];
    const Footprint& sized = footprints[2];
    const Footprint& cycle = footprints[3];
    const double residentLimit = 1.3 * bare.ResidentMiB();
    char residentFloors[256];
    std::snprintf(residentFloors, sizeof residentFloors,
                  "%.1f MiB (a dialog with five labels): %.2f ×; %.1f MiB with the main "
                  "window's size and font: %.2f ×",
                  bare.ResidentMiB(), main.ResidentMiB() / bare.ResidentMiB(), sized.ResidentMiB(),
                  main.ResidentMiB() / sized.ResidentMiB());
    PrintRow({"footprint: resident memory after 60 s of polling, recording on (offscreen)",
              Format(main.ResidentMiB(), 1, "MiB"), residentFloors,
              "≤ 1.3 × the dialog = " + Format(residentLimit, 1, "MiB"),
              Verdict(main.ResidentMiB() <= residentLimit)});
    const Footprint& fifo = footprints[4];
    const Footprint& cFloor = footprints[5];
    const Footprint& cFloorVmin = footprints[6];
    const auto cpuText = [](const Footprint& footprint) {
        char text[128];
        std::snprintf(text, sizeof text, "%.1f ms/min (utime + stime %.0f), %.1f µs per reply byte",
                      footprint.SchedstatMsPerMinute(), footprint.CpuMsPerMinute(),
                      footprint.MicrosecondsPerByte());
        return std::string(text);
    };
    const double floorCpu = cFloor.SchedstatMsPerMinute();
    const std::string cpuFloors =
        "C master, poll() per byte: " + cpuText(cFloor) +
        "; C master, VMIN = reply length: " + cpuText(cFloorVmin) +
        "; the poll cycle alone: " + Format(cycle.SchedstatMsPerMinute(), 0, "ms/min") +
        "; one idle window: " + Format(bare.SchedstatMsPerMinute(), 0, "ms/min");
    const std::string ratioTarget =
        "≤ 1.3 × the C master (poll() per byte) = " + Format(1.3 * floorCpu, 0, "ms/min");
    PrintRow(
        {"footprint: CPU time while polling, the line handing over each byte on its own "
         "(all threads, recording on)",
         cpuText(main), cpuFloors, ratioTarget,
         Verdict(main.SchedstatMsPerMinute() <= 1.3 * floorCpu)});
    // Per received byte: each program took the bytes of the replies to its own requests.
    const double ratio = main.MicrosecondsPerByte() / cFloor.MicrosecondsPerByte();
    char ratioText[160];
    std::snprintf(ratioText, sizeof ratioText,
                  "%.2f × the C master (poll() per byte); %.2f × the C master with VMIN", ratio,
                  main.MicrosecondsPerByte() / cFloorVmin.MicrosecondsPerByte());
    PrintRow({"footprint: CPU time per received byte, the monitor against the C master in this run",
              ratioText, "1.00 ×", "≤ 1.30 × (poll() per byte)", Verdict(ratio <= 1.3)});
    PrintRow({"footprint: CPU time while polling, the line handing over 8 bytes at a time",
              cpuText(fifo), "C master, poll() per byte, each byte on its own: " + cpuText(cFloor),
              ratioTarget, Verdict(fifo.SchedstatMsPerMinute() <= 1.3 * floorCpu)});
    return 0;
}
