/*
 * Reduces timing samples to single figures and prints them as table rows; an empty sample set
 * gives NAN, which fails every `<=` goal and so reads as "missed".
 */
#include "bench/table_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumacor::bench {

void PrintRow(const TableRow& row) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.measured.c_str(),
                row.floor.c_str(), row.target.c_str(), row.verdict.c_str());
    // Piped output is block-buffered, so without this a row could be lost if the program later
    // crashed.
    std::fflush(stdout);
}

std::string Verdict(bool met) {
    return met ? "met" : "missed";
}

std::string Format(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

double Percentile(std::vector<double> samples, double percent) {
    if (samples.empty()) {
        return NAN;
    }
    std::sort(samples.begin(), samples.end());
    // For 7 samples at p99, 6.93 rounds up to rank 7, index 6; the clamp lifts rank 0, from
    // percent 0, to 1.
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double Median(std::vector<double> samples) {
    if (samples.empty()) {
        return NAN;
    }
    // Sorts the by-value copy, as callers still pair their samples by run index.
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double Maximum(const std::vector<double>& samples) {
    return samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end());
}

}  // namespace lumacor::bench
