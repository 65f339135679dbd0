#pragma once

#include <chrono>
#include <vector>

#include "sim/panel_simulator.h"

namespace lumacor::bench {

// The rhythm of a series of polls as the unit sees them, from the times its requests arrived.
struct PollRhythm {
    std::vector<double> deviationsMs;  // |gap − period| of each pair of consecutive polls
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    double meanSignedMs = 0;  // the average gap less the period: what each poll adds
    double driftMs = 0;       // last − first − (count − 1) periods
};

PollRhythm RhythmOf(const std::vector<RequestRecord>& polls, std::chrono::milliseconds period);

// True when the polls alternate measurement, status, measurement, … and all were answered.
bool AlternatesAndAnswered(const std::vector<RequestRecord>& polls);

double MillisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to);

}  // namespace lumacor::bench
