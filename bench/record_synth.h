#pragma once

#include <QString>
#include <cstdint>

namespace lumacor::bench {

// A year of record as the program leaves it with the default retention: the last `rawDays`
// days as raw measurement replies every two seconds, the months before as minute aggregates
// (what the rollup made of them), a cell reply of each group every quarter hour and an
// alarm raised and cleared every few hours. Values wander slowly, with a daily swing, so every
// bucket has a band. `now` is the end of the year (minute-aligned).
struct SynthesisedYear {
    qint64 nowMs = 0;
    std::int64_t rawRows = 0;
    std::int64_t minuteRows = 0;
    std::int64_t hourRows = 0;
};

// How the aggregates are kept. By default as the writer keeps them: the months past the raw
// retention as minute rows, then the writer's own rollup run over the file, which rolls every
// closed minute of the raw replies and every closed hour (`rolled`). Without it, as earlier
// versions left a file: minute rows only where the raw rows were pruned, no hours.
struct AggregateLayout {
    bool rolled = true;
};

// Writes it into a new file at `path` (which must not exist); false, with `error`, on failure.
bool SynthesiseYear(const QString& path, qint64 nowMs, int rawDays, AggregateLayout layout,
                    SynthesisedYear* made, QString* error);

}  // namespace lumacor::bench
