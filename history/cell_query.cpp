/*
 * Reads a battery group's newest cell reply and turns its raw bytes into volts, a mean and the
 * indexes of the extreme cells. QueryLastCells rebuilds a CellsRecord from the row and passes it
 * to SummariseCells, which needs no database.
 */
#include "history/cell_query.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <numeric>

#include "history/clock_range.h"
#include "history/panel_query.h"
#include "history/record_blobs.h"
#include "history/trend_series.h"

namespace lumacor::history {

std::optional<CellSummary> SummariseCells(const CellsRecord& record) {
    // The count is held between 0 and the size of the cell array, so a count of -3 becomes 0 and
    // the loop never indexes past the end.
    const auto count = static_cast<std::size_t>(
        std::clamp(record.cellCount, 0, static_cast<int>(record.cells.size())));
    if (count == 0) {
        return std::nullopt;
    }
    CellSummary summary;
    summary.timeMs = record.time;
    summary.group = record.group;
    for (std::size_t i = 0; i < count; ++i) {
        summary.volts.push_back(CellVolts(record.cells[i]));
    }
    // The 0.0 start keeps the sum in double; an int 0 would truncate at every addition.
    summary.mean = std::accumulate(summary.volts.begin(), summary.volts.end(), 0.0) /
                   static_cast<double>(count);
    const auto [low, high] = std::minmax_element(summary.volts.begin(), summary.volts.end());
    summary.lowest = static_cast<std::size_t>(low - summary.volts.begin());
    // minmax_element finds the last of equal greatest ones; the first reads more naturally.
    summary.highest = static_cast<std::size_t>(
        std::find(summary.volts.begin(), summary.volts.end(), *high) - summary.volts.begin());
    return summary;
}

std::optional<std::optional<CellSummary>> QueryLastCells(const QSqlDatabase& db, int group,
                                                         QString* error) {
    QSqlQuery query(db);
    query.prepare(EdgeRowSql(db, schema::table::kCells,
                             {QStringLiteral("t"), QStringLiteral("cell_count"),
                              QStringLiteral("volts"), QStringLiteral("clock")},
                             QStringLiteral("grp = ?"), Edge::kNewest));
    query.addBindValue(group);
    if (!query.exec()) {
        if (error != nullptr) {
            *error = query.lastError().text();
        }
        return std::nullopt;
    }
    if (!query.next()) {
        // A filled outer optional around an empty inner one: the query worked but found no row. A
        // bare std::nullopt would read as a failure.
        return std::optional<CellSummary>{};
    }
    CellsRecord record;
    record.time = RowTime(query.value(0), query.value(3));  // the reply recorded last, as read
    record.group = group;
    record.cellCount = query.value(1).toInt();
    record.cells = BytesFromBlob<schema::kCellByteCount>(query.value(2).toByteArray());
    // A row with a count of 0 also gives an empty inner value.
    return SummariseCells(record);
}

}  // namespace lumacor::history
