/*
 * Judges a series of polls by their arrival times, as gaps measured against the nominal period,
 * and by whether their kinds and outcomes follow the expected pattern.
 */
#include "bench/poll_series.h"

#include <cmath>

#include "bench/table_row.h"

namespace lumacor::bench {

double MillisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

PollRhythm RhythmOf(const std::vector<RequestRecord>& polls, std::chrono::milliseconds period) {
    PollRhythm rhythm;
    // A gap needs two polls; with fewer, the defaults stay: no deviations and zeros throughout.
    if (polls.size() < 2) {
        return rhythm;
    }
    const double periodMs = static_cast<double>(period.count());
    double signedSum = 0;
    for (std::size_t i = 1; i < polls.size(); ++i) {
        const double gap = MillisecondsBetween(polls[i - 1].received, polls[i].received);
        // With a 1000 ms period, arrivals at 0, 1010 and 2005 ms give deviations of 10 and 5, a
        // signed mean of 2.5 and a drift of 5.
        rhythm.deviationsMs.push_back(std::fabs(gap - periodMs));
        signedSum += gap - periodMs;
    }
    rhythm.medianMs = Median(rhythm.deviationsMs);
    rhythm.p99Ms = Percentile(rhythm.deviationsMs, 99);
    rhythm.maxMs = Maximum(rhythm.deviationsMs);
    rhythm.meanSignedMs = signedSum / static_cast<double>(rhythm.deviationsMs.size());
    rhythm.driftMs = MillisecondsBetween(polls.front().received, polls.back().received) -
                     periodMs * static_cast<double>(polls.size() - 1);
    return rhythm;
}

bool AlternatesAndAnswered(const std::vector<RequestRecord>& polls) {
    // An empty series passes; index 0 has to be a measurement read.
    for (std::size_t i = 0; i < polls.size(); ++i) {
        const PanelRequestKind expected =
            i % 2 == 0 ? PanelRequestKind::kMeasurementRead : PanelRequestKind::kStatusRead;
        if (polls[i].kind != expected || polls[i].outcome != RequestOutcome::kAnswered) {
            return false;
        }
    }
    return true;
}

}  // namespace lumacor::bench
