#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <limits>
#include <optional>

#include "history/history_records.h"

// Raw rows chosen and placed by the time the clock showed when they were recorded. A raw row's
// key `t` is that reading, unless the newest row of its table already had it or a later one
// (the clock was stepped back, had run ahead, or another monitor on the file wrote that
// millisecond): then the key moved past the newest one and the reading is in `clock`. The key
// only orders and tells rows apart; the operator's times are the readings. Since a key is never
// below its reading, rows with no `clock` are found by a key range, and the others through the
// index on `clock` that holds those rows alone, so that neither needs a sort.
namespace lumacor::history {

struct ClockRange {
    TimeMs fromMs = std::numeric_limits<TimeMs>::min();  // inclusive
    TimeMs toMs = std::numeric_limits<TimeMs>::max();    // exclusive
};

enum class TimeOrder { kOldestFirst, kNewestFirst };

// "SELECT time, t, source, <columns> FROM <table>" for the rows whose reading is within `range`
// (and that meet `condition`, when one is given), ordered by reading, then key and source,
// optionally limited (a bound value). Bind with BindClockRange.
QString ClockRangeSql(const char* table, const QString& columns, const QString& condition,
                      TimeOrder order, bool limited = false);
// Binds the statement's values in order: the range and `conditionValues` for each of its two
// parts, then the limit, if any.
void BindClockRange(QSqlQuery& query, const ClockRange& range,
                    const QVariantList& conditionValues = {},
                    std::optional<int> limit = std::nullopt);

// The time a row shows: its `clock` when set, else its key.
inline TimeMs RowTime(const QVariant& key, const QVariant& clock) {
    return clock.isNull() ? key.toLongLong() : clock.toLongLong();
}

}  // namespace lumacor::history
