#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "panel/measured_values.h"

// The names of the record's tables and columns, shared by the writer, the queries and the
// export. docs/history.md describes every table with its units.
//
// Every raw table is keyed by `t`, the recording time in milliseconds since 1970-01-01 UTC.
// In a SQLite file `t` is the rowid: it is unique and strictly increasing per table, so rows are
// kept in the order they were recorded and a time range is a key range. When two records would
// share a millisecond (two monitors on one file), or the system clock was stepped back, the
// later one takes the next free millisecond and keeps the clock's own reading in `clock`
// (NULL otherwise). In PostgreSQL every table is keyed by (source, t).
namespace lumacor::history::schema {

// 2: status rows keep the settings in force (files of version 1 gain the column on opening).
inline constexpr int kVersion = 3;  // 3: the hour table, aggregates as minutes close

namespace table {
inline constexpr char kMeta[] = "meta";                 // key TEXT PK, value TEXT
inline constexpr char kSource[] = "source";             // who recorded: host, device, address
inline constexpr char kMeasurement[] = "measurement";   // one row per intact measurement reply
inline constexpr char kStatus[] = "status";             // one row per intact status reply
inline constexpr char kCells[] = "cells";               // one row per intact cell-voltage reply
inline constexpr char kEvent[] = "event";               // derived events
inline constexpr char kCommand[] = "command";           // the operations record
inline constexpr char kRejects[] = "rejects";           // rejected replies per minute
inline constexpr char kMinute[] = "minute";             // per-minute min/mean/max of each value
inline constexpr char kHour[] = "hour";                 // per-hour min/mean/max of each value
inline constexpr char kCellsMinute[] = "cells_minute";  // per-minute min/mean/max of each cell
inline constexpr char kForward[] = "forward";  // SQLite only: what reached the central store
}  // namespace table

namespace column {
inline constexpr char kTime[] = "t";                // ms since the epoch, UTC
inline constexpr char kClock[] = "clock";           // the clock's reading when it differs from t
inline constexpr char kSource[] = "source";         // source.id
inline constexpr char kSettings[] = "settings";     // PackedSettings() of the settings in force
inline constexpr char kRegisters[] = "registers";   // measurement: 17 registers, 34 bytes as sent
inline constexpr char kStateBytes[] = "bytes";      // status: the 16 state bytes (offsets 3..18)
inline constexpr char kGroup[] = "grp";             // cells: battery group 1 or 2
inline constexpr char kCellCount[] = "cell_count";  // cells: 17, 18 or 19 set in the settings
inline constexpr char kCellBytes[] = "volts";       // cells: the 19 cell bytes, tenths of a volt
inline constexpr char kKind[] = "kind";             // event/command: EventKind / CommandKind
inline constexpr char kDetail[] = "detail";         // event/command: the operator's text
inline constexpr char kFrame[] = "frame";           // command: the bytes put on the line
inline constexpr char kUser[] = "user_name";        // command: who acted, when known
inline constexpr char kCount[] = "n";               // rejects: replies; minute: samples
inline constexpr char kMinSuffix[] = "_min";
inline constexpr char kMeanSuffix[] = "_mean";
inline constexpr char kMaxSuffix[] = "_max";
}  // namespace column

// The seventeen 16-bit values of the measurement reply, in reply order, as the panel's
// description gives them (panel/measured_values.h): each one's `column` names its column in
// the measurement and aggregate tables and in the export. A raw row holds the registers exactly
// as sent (0..65535); the minute and hour rows hold the number they stand for (SignedNumber:
// sign applied) in the register's unit, mean rounded.
using RegisterColumn = MeasuredValue;
inline constexpr std::span<const RegisterColumn, kMeasuredValueCount> kRegisterColumns =
    MeasuredValues();

inline constexpr std::size_t kRegisterCount = kRegisterColumns.size();
inline constexpr std::size_t kStateByteCount = lumacor::kStateByteCount;  // offsets 3..18
inline constexpr std::size_t kCellByteCount = 19;  // cell reply offsets 3..21

}  // namespace lumacor::history::schema
