/*
 * Writes and binds one statement that reads raw rows in order of the clock's reading. The
 * placeholders of ClockRangeSql and the values of BindClockRange must match, so both need the same
 * condition and the same choice about a limit.
 */
#include "history/clock_range.h"

#include <QVariant>

namespace lumacor::history {

QString ClockRangeSql(const char* table, const QString& columns, const QString& condition,
                      TimeOrder order, bool limited) {
    // The parentheses keep an OR inside the condition from escaping the time range.
    const QString extra =
        condition.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(condition);
    const QString rest = columns.isEmpty() ? QString() : QStringLiteral(", ") + columns;
    const QString name = QLatin1String(table);
    const QString direction =
        order == TimeOrder::kNewestFirst ? QStringLiteral(" DESC") : QString();
    // Each part is read in its own index's order; the two are merged, not sorted.
    return QStringLiteral(
               "SELECT t AS time, t AS seq, source%2 FROM %1 WHERE clock IS NULL AND t >= ? AND "
               "t < ?%3 UNION ALL SELECT clock, t, source%2 FROM %1 WHERE clock >= ? AND clock < "
               "?%3 ORDER BY 1%4, 2%4, 3%4%5")
        .arg(name, rest, extra, direction, limited ? QStringLiteral(" LIMIT ?") : QString());
}

void BindClockRange(QSqlQuery& query, const ClockRange& range, const QVariantList& conditionValues,
                    std::optional<int> limit) {
    // Both halves of the UNION ALL carry the same placeholders. With one condition value and a
    // limit, seven values are bound: from, to, value, from, to, value, limit.
    for (int part = 0; part < 2; ++part) {
        query.addBindValue(range.fromMs);
        query.addBindValue(range.toMs);
        for (const QVariant& value : conditionValues) {
            query.addBindValue(value);
        }
    }
    if (limit) {
        query.addBindValue(*limit);
    }
}

}  // namespace lumacor::history
