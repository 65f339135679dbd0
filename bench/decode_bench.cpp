// lumacor-bench-decode: what the main window spends on one intact reply before its texts go
// to the controls: recognising it (length and CRC, in the order the window tests them) and
// decoding it into display texts. The floor is the CRC check alone. Google Benchmark's own
// output goes to stderr; the table rows to stdout.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "bench/table_row.h"
#include "protocol/crc.h"
#include "protocol/receive_buffer.h"
#include "sim/panel_model.h"

namespace {

using namespace lumacor;

constexpr std::size_t kExpectedLengths[] = {kMeasurementReplyLength, kStatusReplyLength};

// The settings with the most fields to fill: both AC lines and two battery groups.
SessionSettings FullPanel() {
    SessionSettings settings;
    settings.acSupplyMode = AcSupplyMode::Both;
    settings.batteryGroupIndex = 1;
    return settings;
}

ReceiveBuffer Holding(const std::vector<std::uint8_t>& reply) {
    ReceiveBuffer buffer(kMeasurementReplyLength);
    buffer.Append(reply);
    return buffer;
}

std::vector<std::uint8_t> MeasurementReplyBytes() {
    return PanelModel().MeasurementReply(1);
}

std::vector<std::uint8_t> StatusReplyBytes(bool everyBitSet) {
    PanelModel model;
    if (everyBitSet) {
        // Offsets count from the start of the frame, so the state bytes begin at 3, and the mask
        // 0xFF sets all eight bits of each. The bits go into the model before the reply is built,
        // not into finished bytes, whose CRC would no longer match.
        for (std::size_t offset = 3; offset < 3 + status_bits::kStateByteCount; ++offset) {
            model.SetStatusBit(offset, 0xFF, true);
        }
    }
    return model.StatusReply(1);
}

// The reply must be one that RecogniseReply accepts, because the length it finds is used directly.
// The buffer and settings are made once, ahead of the loop, so their cost stays out of the figure.
template <class Decode>
void RecogniseAndDecode(benchmark::State& state, const std::vector<std::uint8_t>& reply,
                        Decode decode) {
    const ReceiveBuffer buffer = Holding(reply);
    const SessionSettings settings = FullPanel();
    for (auto _ : state) {
        const std::optional<std::size_t> length = RecogniseReply(buffer, kExpectedLengths);
        FieldTexts texts = decode(buffer.Bytes().first(*length), settings);
        // Keeps the compiler from dropping a decode whose result nobody reads. The texts are also
        // destroyed within the iteration, so freeing them is part of the measured time.
        benchmark::DoNotOptimize(texts);
    }
}

void BM_MeasurementReply(benchmark::State& state) {
    RecogniseAndDecode(state, MeasurementReplyBytes(), DecodeMeasurementReply);
}
void BM_StatusReply(benchmark::State& state) {
    RecogniseAndDecode(state, StatusReplyBytes(false), DecodeStatusReply);
}
void BM_StatusReplyEveryAlarm(benchmark::State& state) {
    RecogniseAndDecode(state, StatusReplyBytes(true), DecodeStatusReply);
}

// Works on the plain bytes with their length already known, so neither the receive buffer nor the
// search for a length adds to the floor.
void CrcCheck(benchmark::State& state, const std::vector<std::uint8_t>& reply) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckFrameCrc(reply, reply.size()));
    }
}
void BM_CrcCheckMeasurement(benchmark::State& state) {
    CrcCheck(state, MeasurementReplyBytes());
}
void BM_CrcCheckStatus(benchmark::State& state) {
    CrcCheck(state, StatusReplyBytes(false));
}

// Each benchmark is registered under its function's name, and main looks the results up by that
// same text. Renaming a function without changing the string there makes its row disappear without
// an error.
BENCHMARK(BM_MeasurementReply);
BENCHMARK(BM_StatusReply);
BENCHMARK(BM_StatusReplyEveryAlarm);
BENCHMARK(BM_CrcCheckMeasurement);
BENCHMARK(BM_CrcCheckStatus);

// Keeps each benchmark's CPU time per iteration in ns, and prints the usual report to stderr.
class RowCollector : public benchmark::ConsoleReporter {
  public:
    RowCollector() : benchmark::ConsoleReporter(OO_None) { SetOutputStream(&std::cerr); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Failed runs and aggregates such as a mean over repetitions are left out. If several
            // runs share a name, the last one stays.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                // The adjusted time is per iteration in the run's own unit, and the multipliers
                // are units per second. A run reported as 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500
                // ns.
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedCPUTime() *
                    benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        // The base class does the printing, so without this call the usual report would be lost.
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of the arguments, so a filter given on the command line
    // can limit which benchmarks run.
    benchmark::Initialize(&argc, argv);
    RowCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    using lumacor::bench::Format;
    auto& ns = collector.nanoseconds;
    const auto row = [&](const char* figure, const char* name, const char* crc) {
        // A filtered or failed benchmark has no entry, and its row is skipped. Testing with count
        // first matters because operator[] would insert a zero and print it as a measurement.
        if (ns.count(name) == 0 || ns.count(crc) == 0) {
            return;
        }
        lumacor::bench::PrintRow({figure, Format(ns[name], 0, "ns"),
                                  Format(ns[crc], 0, "ns") + " (CRC check alone)", "none set",
                                  lumacor::bench::kNoVerdict});
    };
    row("decode cost: measurement reply (length + CRC check, decode; both lines, two groups)",
        "BM_MeasurementReply", "BM_CrcCheckMeasurement");
    row("decode cost: status reply (length + CRC checks, decode; no alarm)", "BM_StatusReply",
        "BM_CrcCheckStatus");
    // Compared with the CRC time of the reply without alarms: both status replies have the same
    // length, so the check covers as many bytes in either.
    row("decode cost: status reply (every state bit set: the longest alarm list)",
        "BM_StatusReplyEveryAlarm", "BM_CrcCheckStatus");
    return 0;
}
