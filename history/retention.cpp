#include "history/retention.h"

#include "history/history_schema.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <utility>

namespace lumacor::history {

namespace {

// The two parts of "raw rows whose reading is before `before`, with keys below `keyBound`":
// rows whose key is their reading, by the key; the others by the index on their readings.
struct OlderRows {
    QString keyed;
    QString read;
};

OlderRows Older(const char* table) {
    const QString name = QLatin1String(table);
    return {QStringLiteral("FROM %1 WHERE clock IS NULL AND t < min(?, ?)").arg(name),
            QStringLiteral("FROM %1 WHERE clock < ? AND t < ?").arg(name)};
}

}  // namespace

bool Retention::Exec(const QString& sql, const QVariantList& binds) {
    const bool ok = sql_.Run(sql, binds) && (!sql_.Last().isSelect() || sql_.Last().next());
    sql_.Done();
    return ok;
}

// A bounded step of deleting the raw rows of `table` read before `before` and rolled up
// (keys below `keyBound`); `*more` when some are left.
bool Retention::PruneRaw(const char* table, TimeMs before, TimeMs keyBound, bool* more) {
    const OlderRows rows = Older(table);
    const QString name = QLatin1String(table);
    const QString bounded = QStringLiteral("DELETE FROM %1 WHERE t IN (SELECT t %2 LIMIT %3)");
    const QVariantList keyed{before, keyBound};
    const QVariantList read{before, keyBound};
    if (!Exec(bounded.arg(name, rows.keyed).arg(kRowsPerStep), keyed) ||
        !Exec(bounded.arg(name, rows.read).arg(kRowsPerStep), read)) {
        return false;
    }
    *more = *more || Exec(QStringLiteral("SELECT 1 %1 LIMIT 1").arg(rows.keyed), keyed) ||
            Exec(QStringLiteral("SELECT 1 %1 LIMIT 1").arg(rows.read), read);
    return true;
}

// Raw rows go only where the rollup has been: keys below the first one not rolled yet. Their
// age is their reading, as the operator sees it.
bool Retention::Prune(TimeMs now, bool* more) {
    // Whole minutes only, so that a minute's raw rows go together.
    const TimeMs keepFrom = MinuteOf(now - static_cast<TimeMs>(keepDays_) * kDayMs);
    const TimeMs rolled = rollup_.RolledKey().value_or(std::numeric_limits<TimeMs>::min());
    const TimeMs aggregateCutoff = MinuteOf(now - kAggregateKeepMs);
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE"), {})) {
        return false;
    }
    bool left = false;
    bool ok = PruneRaw(schema::table::kMeasurement, keepFrom, rolled, &left) &&
              PruneRaw(schema::table::kCells, keepFrom, rolled, &left) &&
              PruneRaw(schema::table::kStatus, keepFrom, std::numeric_limits<TimeMs>::max(), &left);
    for (const char* table : {"minute", "cells_minute", "hour", "rejects"}) {
        ok = ok && Exec(QStringLiteral("DELETE FROM %1 WHERE t < ?").arg(QLatin1String(table)),
                        {aggregateCutoff});
    }
    if (!ok || !Exec(QStringLiteral("COMMIT"), {})) {
        Exec(QStringLiteral("ROLLBACK"), {});
        return false;
    }
    *more = *more || left;
    return true;
}

// After pruning: free pages moved to the end of the file and cut off, for at most
// kVacuumStepMs in one short transaction. Each run of the statement gives back one page.
void Retention::GiveSpaceBack(bool* more) {
    const QSqlDatabase db = Db();
    QSqlQuery query(db);
    if (!incremental_) {
        if (!query.exec(QStringLiteral("PRAGMA auto_vacuum")) || !query.next()) {
            return;
        }
        incremental_ = query.value(0).toInt() == 2;  // INCREMENTAL
    }
    if (!*incremental_ || !query.exec(QStringLiteral("PRAGMA freelist_count")) || !query.next() ||
        query.value(0).toInt() == 0) {
        return;
    }
    const int free = query.value(0).toInt();
    query.finish();
    QElapsedTimer took;
    took.start();
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return;
    }
    QSqlQuery step(db);
    step.prepare(QStringLiteral("PRAGMA incremental_vacuum(1)"));
    int given = 0;
    bool ok = true;
    while (ok && given < free && given < kMostVacuumPages &&
           (given % 16 != 0 || took.elapsed() < kVacuumStepMs)) {
        ok = step.exec();
        ++given;
    }
    step.finish();
    if (!ok || !query.exec(QStringLiteral("COMMIT"))) {
        query.exec(QStringLiteral("ROLLBACK"));
        return;
    }
    *more = *more || given < free;
}

bool Retention::Step(TimeMs now) {
    bool more = rollup_.Step(now);
    if (!Prune(now, &more)) {
        return false;
    }
    GiveSpaceBack(&more);
    return more;
}

void Retention::RunToEnd(TimeMs now) {
    while (Step(now)) {
    }
}

}  // namespace lumacor::history
