#pragma once

#include <QSqlDatabase>
#include <optional>
#include <vector>

#include "records/trend_chart.h"

// The set points (control-bus output, equalise, float voltage) as the operations record has
// them sent through 遥调参数: the newest of each before a time, as reference lines on the
// voltage axis.
namespace lumacor {

// One line per set point sent before `beforeMs` (the newest of each), of panel `source`;
// none when the record holds none or cannot be read.
std::vector<ChartReference> SetpointReferences(const QSqlDatabase& db, qint64 beforeMs,
                                               std::optional<int> source);

}  // namespace lumacor
