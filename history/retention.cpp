/*
 * Deletes expired history rows step by step over the SQLite connection the rollup also works on.
 * Step rolls up first, so that Prune reads an up-to-date mark of how far raw rows may go; Prune
 * then deletes in one transaction and reports leftovers through `more`, which keeps RunToEnd
 * going.
 */
#include "history/retention.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <utility>

namespace lumacor::history {

bool Retention::Exec(const QString& sql, TimeMs bound) {
    QSqlQuery query(Db());
    query.prepare(sql);
    query.addBindValue(bound);
    return query.exec();
}

// Raw rows go only where the rollup has been: before the first minute not rolled yet.
bool Retention::Prune(TimeMs now, bool* more) {
    // Whole minutes only, so that a minute's raw rows go together.
    const TimeMs keepFrom = MinuteOf(now - static_cast<TimeMs>(keepDays_) * kDayMs);
    const std::optional<TimeMs> rolled = rollup_.RolledMinute();
    // With one day kept and now = 90061500, keepFrom is 3660000; a rollup that has only reached
    // 3600000 holds the cutoff there.
    const TimeMs rawCutoff = std::min(keepFrom, rolled.value_or(keepFrom));
    const TimeMs aggregateCutoff = MinuteOf(now - kAggregateKeepMs);
    QSqlQuery begin(Db());
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return false;
    }
    // A default SQLite build has no DELETE ... LIMIT, hence the subquery. `t` is unique in these
    // tables, so at most kRowsPerStep rows go.
    const QString bounded = QStringLiteral(
        "DELETE FROM %1 WHERE t IN (SELECT t FROM %1 WHERE t < ? ORDER BY t LIMIT %2)");
    bool ok = true;
    for (const char* table : {"measurement", "cells"}) {
        ok = ok && Exec(bounded.arg(QLatin1String(table)).arg(kRowsPerStep), rawCutoff);
    }
    ok = ok && Exec(bounded.arg(QStringLiteral("status")).arg(kRowsPerStep), keepFrom);
    for (const char* table : {"minute", "cells_minute", "hour", "rejects"}) {
        ok = ok && Exec(QStringLiteral("DELETE FROM %1 WHERE t < ?").arg(QLatin1String(table)),
                        aggregateCutoff);
    }
    QSqlQuery end(Db());
    if (!ok || !end.exec(QStringLiteral("COMMIT"))) {
        QSqlQuery rollback(Db());
        rollback.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    // More when a full step went from any raw table.
    for (const auto& [table, cutoff] :
         {std::pair{"measurement", rawCutoff}, std::pair{"cells", rawCutoff},
          std::pair{"status", keepFrom}}) {
        // Any row still below its cutoff asks for another step; a `more` already set by the rollup
        // stays set.
        QSqlQuery left(Db());
        left.prepare(
            QStringLiteral("SELECT 1 FROM %1 WHERE t < ? LIMIT 1").arg(QLatin1String(table)));
        left.addBindValue(cutoff);
        *more = *more || (left.exec() && left.next());
    }
    return true;
}

bool Retention::Step(TimeMs now) {
    bool more = rollup_.Step(now);
    // A failed Prune gives false whatever `more` says, so RunToEnd stops instead of retrying
    // without pause.
    return Prune(now, &more) && more;
}

void Retention::RunToEnd(TimeMs now) {
    while (Step(now)) {
    }
}

}  // namespace lumacor::history
