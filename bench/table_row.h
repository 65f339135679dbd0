#pragma once

#include <string>
#include <vector>

namespace lumacor::bench {

// One line of the benchmark table. Each benchmark program prints its rows on standard output
// as "row<TAB>figure<TAB>measured<TAB>floor<TAB>target<TAB>verdict"; scripts/bench collects
// the rows of all programs into one table. Everything else a program says goes to stderr.
struct TableRow {
    std::string figure;
    std::string measured;
    std::string floor;
    std::string target;
    std::string verdict;  // "met", "missed" or "—" where no target is set
};

void PrintRow(const TableRow& row);

std::string Verdict(bool met);
inline constexpr const char* kNoVerdict = "—";

// "12.35 ms", "0.412 ms", "315 ns": a value with its unit, to `decimals` places.
std::string Format(double value, int decimals, const char* unit);

// Statistics over samples; nearest-rank percentiles, so p99 of 119 samples is the 118th.
double Median(std::vector<double> samples);
double Percentile(std::vector<double> samples, double percent);
double Maximum(const std::vector<double>& samples);

}  // namespace lumacor::bench
