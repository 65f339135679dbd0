/*
 * Builds, without running it, the text of a query that returns one row from either end of a
 * table's time order. The connection's driver decides between a plain key read and a lookup per
 * source.
 */
#include "history/panel_query.h"

#include <QSqlDriver>

namespace lumacor::history {

bool IsPostgres(const QSqlDatabase& db) {
    return db.driverName() == QLatin1String("QPSQL");
}

QString EdgeRowSql(const QSqlDatabase& db, const char* table, const QStringList& columns,
                   const QString& condition, Edge edge) {
    const bool newest = edge == Edge::kNewest;
    const QString order =
        newest ? QStringLiteral("t DESC, source DESC") : QStringLiteral("t, source");
    const QString name = QLatin1String(table);
    if (!IsPostgres(db)) {
        // `t` is unique here: SQLite reads the one row at that end of the key.
        return QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1")
            .arg(columns.join(QStringLiteral(", ")), name,
                 condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition, order);
    }
    QStringList outer;
    // The outer query sees both `s` and `x`, so a bare column name found in both would be
    // ambiguous.
    for (const QString& column : columns) {
        outer << QStringLiteral("x.") + column;
    }
    const QString orderOuter =
        newest ? QStringLiteral("x.t DESC, x.source DESC") : QStringLiteral("x.t, x.source");
    // Each source yields at most one row and the outer sort picks among those; a source without a
    // match drops out of the join. The parentheses keep an OR in `condition` from escaping `source
    // = s.id`.
    return QStringLiteral(
               "SELECT %1 FROM source s CROSS JOIN LATERAL (SELECT * FROM %2 WHERE source = s.id%3 "
               "ORDER BY %4 LIMIT 1) x ORDER BY %5 LIMIT 1")
        .arg(outer.join(QStringLiteral(", ")), name,
             condition.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(condition), order,
             orderOuter);
}

}  // namespace lumacor::history
