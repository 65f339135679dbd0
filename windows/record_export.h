#pragma once

#include <QString>
#include <vector>

#include "history/event_query.h"

namespace lumacor {

class RecordAccess;

// The windows' exports, in the columns and format of the command line's export.
// The values of [fromMs, toMs) as `--export values` writes them.
bool WriteValuesCsv(RecordAccess& record, qint64 fromMs, qint64 toMs, const QString& path,
                    QString* error);
// Event log entries (time, kind, detail), in the order given.
bool WriteLogCsv(const std::vector<history::LogEntry>& entries, const QString& path,
                 QString* error);

}  // namespace lumacor
