/*
 * Reads recorded command frames back from the store in a single query, newest first, with an
 * optional filter by source.
 */
#include "history/command_frames.h"

#include <QSqlQuery>
#include <QVariant>

namespace lumacor::history {

std::optional<std::vector<RecordedFrame>> NewestFrames(const QSqlDatabase& db, CommandKind kind,
                                                       qint64 beforeMs, std::optional<int> source,
                                                       int limit) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT t, frame FROM command WHERE kind = ? AND t < ?%1 AND "
                                 "frame IS NOT NULL ORDER BY t DESC LIMIT ?")
                      .arg(source ? QStringLiteral(" AND source = ?") : QString()));
    // The values follow the order of the placeholders, so `source` is bound between the time and
    // the limit, and only when its condition is in the text.
    query.addBindValue(static_cast<int>(kind));
    query.addBindValue(beforeMs);
    if (source) {
        query.addBindValue(*source);
    }
    query.addBindValue(limit);
    // A failed query gives nullopt, while a query without matches gives an empty vector.
    if (!query.exec()) {
        return std::nullopt;
    }
    std::vector<RecordedFrame> frames;
    while (query.next()) {
        frames.push_back({query.value(0).toLongLong(), query.value(1).toByteArray()});
    }
    return frames;
}

}  // namespace lumacor::history
