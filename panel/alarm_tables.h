#pragma once

#include "protocol/requests.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "panel/panel_parts.h"

namespace lumacor {

// One alarm of the status reply: the bit that raises it (byte offset in the frame, mask), the
// line it puts in the alarm list (UTF-8, without its CR LF) and the part of the panel that must
// be fitted for the bit to count.
struct AlarmRow {
    std::size_t offset;
    std::uint8_t mask;
    std::string_view text;
    PanelPart part;
};

// The alarm list is built from table A, then the battery block of the group setting, then
// table C, each in row order.
std::span<const AlarmRow> AlarmTableA();   // AC line alarms
std::span<const AlarmRow> AlarmTableB0();  // battery alarms with one group
std::span<const AlarmRow> AlarmTableB1();  // battery alarms with two groups
std::span<const AlarmRow> AlarmTableC();   // alarms of every panel
// B0 for index 0, B1 for index 1, nothing for a value outside the list.
std::span<const AlarmRow> BatteryAlarmBlock(int batteryGroupIndex);

// The alarms one intact status reply raises under the settings, in the order the alarm list
// shows them: table A, the battery block of the group setting, table C. The alarm list, the
// alarm states and the record all take "which alarms are active" from here. A span that is not
// a whole status reply raises nothing.
std::vector<AlarmRow> ActiveAlarms(std::span<const std::uint8_t> reply,
                                   const SessionSettings& settings);

// The state bits of one rectifier module and the three texts of its line. A module is listed
// when its listed bit is set; its fault bit then decides alone, else its on bit. A few texts end
// in two spaces; they are part of the text the operator sees.
struct ModuleRow {
    std::size_t listedOffset;
    std::size_t onOffset;
    std::size_t faultOffset;
    std::uint8_t mask;
    std::string_view faultText;
    std::string_view onText;
    std::string_view offText;
};

// Modules 1..15, in the order their lines are listed.
std::span<const ModuleRow> ModuleTable();

}  // namespace lumacor
