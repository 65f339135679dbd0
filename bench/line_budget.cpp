// lumacor-bench-line: how long the poll requests and their replies take on the line at each
// bit rate the settings offer, at 11 bits a byte (start, 8 data, mark parity, stop). Computed,
// not measured: nothing the program does can make a frame leave faster than this.

#include <cstdio>

#include "bench/table_row.h"
#include "protocol/requests.h"

namespace {

using namespace lumacor;

constexpr int kBitsPerByte = 11;
constexpr double kPollPeriodMs = 1000.0;
constexpr int kBitRates[] = {1200, 2400, 4800, 9600};

double LineMs(std::size_t bytes, int bitRate) {
    return static_cast<double>(bytes) * kBitsPerByte * 1000.0 / bitRate;
}

}  // namespace

int main() {
    const std::size_t request = std::tuple_size_v<RequestFrame>;
    for (const int bitRate : kBitRates) {
        const double requestMs = LineMs(request, bitRate);
        const double measurementMs = LineMs(kMeasurementReplyLength, bitRate);
        const double statusMs = LineMs(kStatusReplyLength, bitRate);
        const double longest = requestMs + measurementMs;
        char measured[160];
        std::snprintf(measured, sizeof measured,
                      "request %.1f ms, measurement reply %.1f ms, status reply %.1f ms", requestMs,
                      measurementMs, statusMs);
        char floor[96];
        std::snprintf(floor, sizeof floor, "request + measurement reply = %.1f ms (%.0f %%)",
                      longest, 100.0 * longest / kPollPeriodMs);
        bench::PrintRow({"line time at " + std::to_string(bitRate) + " bit/s (computed)", measured,
                         floor, "request + reply < 1000 ms, the poll period",
                         bench::Verdict(longest < kPollPeriodMs)});
    }
    return 0;
}
