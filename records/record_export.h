#pragma once

#include <QHash>
#include <QString>
#include <vector>

#include "history/event_query.h"

namespace lumacor {

class RecordAccess;

// The windows' exports, in the columns and format of the command line's export.
// The values of [fromMs, toMs) as `--export values` writes them.
bool WriteValuesCsv(RecordAccess& record, qint64 fromMs, qint64 toMs, const QString& path,
                    QString* error);
// Event log entries (time, kind, detail), in the order given; with `panels` (the names of the
// panels by source.id, for a record that several wrote into) each entry's panel after its time.
bool WriteLogCsv(const std::vector<history::LogEntry>& entries, const QString& path, QString* error,
                 const QHash<int, QString>* panels = nullptr);

}  // namespace lumacor
