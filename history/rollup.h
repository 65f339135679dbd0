#pragma once

#include <QSqlDatabase>
#include <optional>

#include "history/history_records.h"
#include "history/prepared_statements.h"

// Rolls the raw rows up as time passes: each closed minute of measurement and cell replies
// becomes a `minute` / `cells_minute` row, each closed hour of minute rows an `hour` row. How
// far each level has got is kept in the file's meta table ("rolled_minute", "rolled_hour": the
// first minute / hour not rolled yet) and moves in the same transaction as the rows it made, so
// a step run twice, by a restart or by a second monitor on the same file, changes nothing. An
// older file (aggregates only past the raw retention, no hour table) is rolled forward from its
// oldest raw minute and its hours back-filled from its oldest minute, a bounded step at a time.
namespace lumacor::history {

class Rollup {
  public:
    static constexpr TimeMs kMinuteMs = 60000;
    static constexpr TimeMs kHourMs = 3600000;
    // Raw rows read in one step (about an hour of replies), and hours summed in one step.
    static constexpr int kRowsPerStep = 3600;
    static constexpr int kHoursPerStep = 168;
    // A minute is rolled once the clock (or the newest reply) is this far past its end, so that
    // replies of a second monitor writing the same file (batched for up to 900 ms) are in it.
    static constexpr TimeMs kGraceMs = 5000;
    // A reading this far past the clock's present is of a clock that ran ahead (and has been
    // put right): rolled at once instead of when the clock reaches it.
    static constexpr TimeMs kAheadMs = 60000;

    // Works on the connection `db` names, and keeps its statements prepared there: it lives no
    // longer than that connection stays open (see PreparedStatements).
    explicit Rollup(const QSqlDatabase& db) : sql_(db) {}

    // After a commit: no query at all when no minute has closed since the last look. True when
    // there is more to roll (a backlog after an upgrade or a long stop).
    bool AfterCommit(TimeMs now);
    // One bounded step of both levels, each in its own short transaction; true when there is
    // more to do. Raw rows are rolled in key order into the minute of their clock reading once
    // that minute has closed by the clock `now`; one for a minute already rolled (a reply of a
    // second monitor later than the grace, or of a clock stepped back) is merged into its row.
    bool Step(TimeMs now);
    // Steps until nothing is left (tests, the benchmark's synthesised year).
    void RunToEnd(TimeMs now);

    // The first minute (by the clock's readings) not wholly in the aggregates yet (nullopt
    // before anything was rolled).
    std::optional<TimeMs> RolledMinute() const;
    // Raw rows with keys below this are in the aggregates (nullopt before anything was rolled).
    std::optional<TimeMs> RolledKey() const;

  private:
    bool RollMinutes(TimeMs now, bool* more);
    bool RollHours(bool* more);
    TimeMs ClosedBefore(TimeMs now) const;

    // Reading a mark runs a statement too, which is kept like the others.
    mutable PreparedStatements sql_;
    std::optional<TimeMs> lookedAt_;  // the closed minute at the last step
};

// The minute / hour a time falls in (its first millisecond), also for times before 1970.
inline TimeMs FloorTo(TimeMs time, TimeMs step) {
    const TimeMs rest = time % step;
    return time - (rest < 0 ? rest + step : rest);
}
inline TimeMs MinuteOf(TimeMs time) {
    return FloorTo(time, Rollup::kMinuteMs);
}

}  // namespace lumacor::history
