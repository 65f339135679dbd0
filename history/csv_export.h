#pragma once

#include <QIODevice>
#include <QString>
#include <optional>
#include <string>

#include "history/history_records.h"
#include "history/read_store.h"

// The record as CSV (RFC 4180: comma separated, CRLF line ends, fields quoted when they hold a
// comma, a quote or a line break; UTF-8; a header row), times in local time as ISO 8601 with
// the offset. Values are written as the main window writes them (volts whole, currents in
// tenths, battery currents signed), for every value the reply carried.
namespace lumacor::history {

enum class ExportKind { kValues, kEvents, kCommands };

struct ExportRange {
    std::optional<TimeMs> from;  // inclusive
    std::optional<TimeMs> to;    // inclusive
};

// Writes the rows of `kind` within `range` to `out`. False, with the operator's sentence in
// `why`, when the record could not be read or the output not written.
bool ExportCsv(const ReadStore& store, ExportKind kind, const ExportRange& range, QIODevice& out,
               QString* why);

// Pieces, shared with the tests.
QString CsvField(const QString& text);
QString CsvTime(TimeMs time);  // "2026-12-22T10:00:00.123+08:00"
QByteArray CsvTimeBytes(TimeMs time);
// The text of a minute or hour figure in the main window's form: `number` in the register's
// unit (sign applied; tenths for the tenths registers). A raw register is written from its raw
// number instead (the panel's ValueText), which alone keeps the sign of a negative zero.
QString NumberText(const schema::RegisterColumn& column, qint64 number);
std::string NumberString(const schema::RegisterColumn& column, qint64 number);

}  // namespace lumacor::history
