#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "history/history_records.h"

// The cell voltages of a battery group at a glance: its last recorded reply, the mean, the
// highest and lowest cell and each cell's deviation from the mean.
namespace lumacor::history {

struct CellSummary {
    qint64 timeMs = 0;
    int group = 1;
    std::vector<double> volts;  // cell 1 first, as many as the settings said the group has
    double mean = 0;
    std::size_t highest = 0;  // index into `volts` of the highest cell (the first of equals)
    std::size_t lowest = 0;   // and of the lowest

    double DeviationOf(std::size_t index) const { return volts[index] - mean; }
};

// The summary of one cell reply; nullopt when it holds no cells.
std::optional<CellSummary> SummariseCells(const CellsRecord& record);

// The group's last cell reply in the record (nullopt inside the result when there is none).
// Returns nullopt and sets `error` when the store cannot be read.
std::optional<std::optional<CellSummary>> QueryLastCells(const QSqlDatabase& db, int group,
                                                         QString* error = nullptr);

}  // namespace lumacor::history
