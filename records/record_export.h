#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "history/event_query.h"
#include "history/trend_series.h"

namespace lumacor {

class RecordAccess;

// The windows' exports.
// The values of `series` over [fromMs, toMs) of panel `source` (all panels when none), a row
// a reply, for a spreadsheet: UTF-8 with a byte-order mark (so that a spreadsheet on a Chinese
// desktop reads the captions right), a header of the values' names with their units, times as
// "2027/1/3 05:38:49", values as the window shows them. Where the record keeps only minutes,
// a row a minute with its mean.
bool WriteSeriesCsv(RecordAccess& record, const std::vector<history::SeriesKey>& series,
                    qint64 fromMs, qint64 toMs, std::optional<int> source, const QString& path,
                    QString* error);
// Event log entries (time, kind, detail), in the order given; with `panels` (the names of the
// panels by source.id, for a record that several wrote into) each entry's panel after its time.
bool WriteLogCsv(const std::vector<history::LogEntry>& entries, const QString& path, QString* error,
                 const QHash<int, QString>* panels = nullptr);

}  // namespace lumacor
