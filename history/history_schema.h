#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// How a register of the measurement reply reads as a number.
enum class RegisterSign : std::uint8_t {
    kUnsigned,       // 0..65535
    kSignMagnitude,  // top bit is the sign, the other 15 the magnitude (never two's complement)
};

// One of the seventeen 16-bit values of the measurement reply: its column (also its CSV
// column), its offset in the reply (high byte first), how it reads, and whether it counts in
// tenths of its unit.
struct RegisterColumn {
    const char* name;
    std::size_t offset;
    RegisterSign sign;
    bool tenths;
};

// In reply order. A raw row holds the registers exactly as sent (0..65535); the minute rows
// hold the number they stand for (sign applied) in the register's unit, mean rounded.
inline constexpr std::array<RegisterColumn, 17> kRegisterColumns = {{
    {"line1_a", 3, RegisterSign::kUnsigned, false},
    {"line1_b", 5, RegisterSign::kUnsigned, false},
    {"line1_c", 7, RegisterSign::kUnsigned, false},
    {"line2_a", 9, RegisterSign::kUnsigned, false},
    {"line2_b", 11, RegisterSign::kUnsigned, false},
    {"line2_c", 13, RegisterSign::kUnsigned, false},
    {"s1_battery_a", 15, RegisterSign::kSignMagnitude, true},
    {"s1_control_bus_v", 17, RegisterSign::kUnsigned, false},
    {"s1_closing_bus_v", 19, RegisterSign::kUnsigned, false},
    {"s1_battery_v", 21, RegisterSign::kUnsigned, false},
    {"s1_control_bus_a", 23, RegisterSign::kUnsigned, true},
    {"s2_battery_a", 25, RegisterSign::kSignMagnitude, true},
    {"s2_control_bus_v", 27, RegisterSign::kUnsigned, false},
    {"s2_closing_bus_v", 29, RegisterSign::kUnsigned, false},
    {"s2_battery_v", 31, RegisterSign::kUnsigned, false},
    {"s2_control_bus_a", 33, RegisterSign::kUnsigned, true},
    {"temperature", 35, RegisterSign::kUnsigned, false},
}};

inline constexpr std::size_t kRegisterCount = kRegisterColumns.size();
inline constexpr std::size_t kStateByteCount = 16;  // status reply offsets 3..18
inline constexpr std::size_t kCellByteCount = 19;   // cell reply offsets 3..21

// The number a raw register stands for, in its unit (tenths for the tenths registers).
inline constexpr int RegisterNumber(const RegisterColumn& column, std::uint16_t raw) {
    if (column.sign == RegisterSign::kSignMagnitude && (raw & 0x8000U) != 0) {
        return -static_cast<int>(raw & 0x7FFFU);
    }
    return raw;
}

}  // namespace lumacor::history::schema
