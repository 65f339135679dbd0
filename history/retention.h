#pragma once

#include <QSqlDatabase>

#include "history/history_records.h"

// Keeps the record bounded: raw rows older than the raw retention become per-minute minimum,
// mean and maximum (measurement and cell values; status rows go, their changes live on as
// events), and minute rows older than ten years go. Each step does a bounded amount of work in
// one short transaction, so the writer never stalls for long; events and the operations record
// are kept for ever.
namespace lumacor::history {

class Retention {
  public:
    static constexpr int kRowsPerStep = 3600;
    static constexpr TimeMs kMinuteMs = 60000;
    static constexpr TimeMs kDayMs = 86400000;
    static constexpr TimeMs kAggregateKeepMs = 3653 * kDayMs;  // ten years

    // Works on the connection `db` names (looked up each step, so that the store may close it).
    Retention(const QSqlDatabase& db, int keepDays)
        : connection_(db.connectionName()), keepDays_(keepDays) {}

    // One step at time `now`; true when there is more to do.
    bool Step(TimeMs now);
    // Steps until nothing is left (tests, the benchmark's synthesised year).
    void RunToEnd(TimeMs now);

  private:
    bool AggregateMeasurements(TimeMs cutoff, bool* more);
    bool AggregateCells(TimeMs cutoff, bool* more);
    bool Exec(const QString& sql, TimeMs bound);

    QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

    QString connection_;
    int keepDays_;
};

// The minute a time falls in (its first millisecond), also for times before 1970.
inline TimeMs MinuteOf(TimeMs time) {
    const TimeMs rest = time % Retention::kMinuteMs;
    return time - (rest < 0 ? rest + Retention::kMinuteMs : rest);
}

}  // namespace lumacor::history
