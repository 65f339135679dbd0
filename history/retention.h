#pragma once

#include <QSqlDatabase>
#include <QVariantList>
#include <optional>

#include "history/history_records.h"
#include "history/rollup.h"

// Keeps the record bounded: raw rows older than the raw retention go once the rollup has made
// their minutes (measurement and cell values; status rows go, their changes live on as events),
// and minute and hour rows older than ten years go. Each step does a bounded amount of work in
// short transactions, so the writer never stalls for long; events and the operations record
// are kept for ever.
namespace lumacor::history {

class Retention {
  public:
    static constexpr int kRowsPerStep = 3600;
    static constexpr TimeMs kMinuteMs = 60000;
    static constexpr TimeMs kDayMs = 86400000;
    static constexpr TimeMs kAggregateKeepMs = 3653 * kDayMs;  // ten years
    // How long a step of giving space back may take (the writer waits for it), and the most
    // pages it gives back (what its commit adds to the write-ahead log).
    static constexpr int kVacuumStepMs = 20;
    static constexpr int kMostVacuumPages = 2048;

    // Works on the connection `db` names (looked up each step, so that the store may close it).
    // Keeps its statements prepared there, as the rollup does (see PreparedStatements).
    Retention(const QSqlDatabase& db, int keepDays)
        : connection_(db.connectionName()), keepDays_(keepDays), rollup_(db), sql_(db) {}

    // After a commit: rolls the minutes (and hours) that have closed.
    bool RollClosed(TimeMs now) { return rollup_.AfterCommit(now); }
    // One step at time `now` (a rollup step, then pruning); true when there is more to do.
    bool Step(TimeMs now);
    // Steps until nothing is left (tests, the benchmark's synthesised year).
    void RunToEnd(TimeMs now);

  private:
    bool Prune(TimeMs now, bool* more);
    void GiveSpaceBack(bool* more);
    bool PruneRaw(const char* table, TimeMs before, TimeMs keyBound, bool* more);
    // Runs `sql` with `binds`; a SELECT succeeds only when it gives a row.
    bool Exec(const QString& sql, const QVariantList& binds);

    QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

    QString connection_;
    int keepDays_;
    Rollup rollup_;
    PreparedStatements sql_;           // the pruning's
    std::optional<bool> incremental_;  // the file was made with incremental auto-vacuum
};

}  // namespace lumacor::history
