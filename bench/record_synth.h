#pragma once

#include <QString>
#include <cstdint>

namespace lumacor::bench {

// A year of record as the program leaves it with the default retention: the last `rawDays`
// days as raw measurement replies every two seconds, the months before as minute aggregates
// (the rows the retention makes of them), a cell reply of each group every quarter hour and an
// alarm raised and cleared every few hours. Values wander slowly, with a daily swing, so every
// bucket has a band. `now` is the end of the year (minute-aligned).
struct SynthesisedYear {
    qint64 nowMs = 0;
    std::int64_t rawRows = 0;
    std::int64_t minuteRows = 0;
};

// How the aggregates are kept. As the writer keeps them now: minute rows only where the raw
// rows were pruned. `minutesThroughout`: a minute row for every minute, the recent ones too;
// `hours`: an `hour` table of the same columns, rolled up from the minutes.
struct AggregateLayout {
    bool minutesThroughout = false;
    bool hours = false;
};

// Writes it into a new file at `path` (which must not exist); false, with `error`, on failure.
bool SynthesiseYear(const QString& path, qint64 nowMs, int rawDays, AggregateLayout layout,
                    SynthesisedYear* made, QString* error);

}  // namespace lumacor::bench
