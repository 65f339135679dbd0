/*
 * Turns the bits of a status reply into the lines of the alarm list. Constant tables tie each bit
 * to its text and to the part of the panel it concerns; ActiveAlarms walks three of them in a
 * fixed order and copies the rows whose bit is set, so moving a row moves its line on the screen.
 * The two battery tables are alternatives, chosen by the battery group setting. The rectifier
 * module table is only handed out here and plays no part in ActiveAlarms. All tables are
 * constants, so the spans and texts given out stay valid while the program runs.
 */
#include "panel/alarm_tables.h"

#include <array>

namespace lumacor {

namespace {

// One row per line, as the tables are read.
// clang-format off
// AC line alarms count only for the lines the panel has.
constexpr std::array<AlarmRow, 4> kTableA = {{
    {3, 0x01, "交流一路过压", PanelPart::kAcLine1},
    {3, 0x02, "交流一路欠压", PanelPart::kAcLine1},
    {3, 0x04, "交流二路过压", PanelPart::kAcLine2},
    {3, 0x08, "交流二路欠压", PanelPart::kAcLine2},
}};

// One battery group: the group 1 cell alarms have their long texts.
constexpr std::array<AlarmRow, 6> kTableB0 = {{
    {3, 0x40, "(1)组过压", PanelPart::kAlways},
    {3, 0x80, "(1)组欠压", PanelPart::kAlways},
    {4, 0x01, "(1)组单体过压", PanelPart::kAlways},
    {4, 0x02, "(1)组单体欠压", PanelPart::kAlways},
    {4, 0x04, "(1)组过差压", PanelPart::kAlways},
    {8, 0x08, "(1)#电池跳闸", PanelPart::kAlways},
}};

// Two battery groups: short cell texts for group 1, then the group 2 alarms. The breaker bits
// of both groups sit where K29 and K30 would be in the run of feeder breakers.
constexpr std::array<AlarmRow, 12> kTableB1 = {{
    {3, 0x40, "(1)组过压", PanelPart::kAlways},
    {3, 0x80, "(1)组欠压", PanelPart::kAlways},
    {4, 0x01, "(1)单过压", PanelPart::kAlways},
    {4, 0x02, "(1)单欠压", PanelPart::kAlways},
    {4, 0x04, "(1)单差压", PanelPart::kAlways},
    {8, 0x08, "(1)#电池跳闸", PanelPart::kAlways},
    {9, 0x80, "(2)组过压", PanelPart::kAlways},
    {10, 0x01, "(2)组欠压", PanelPart::kAlways},
    {10, 0x02, "(2)单过压", PanelPart::kAlways},
    {10, 0x04, "(2)单欠压", PanelPart::kAlways},
    {10, 0x08, "(2)单差压", PanelPart::kAlways},
    {8, 0x10, "(2)#电池跳闸", PanelPart::kAlways},
}};

// Shown whatever the settings. Feeder breakers rise by one per bit from offset 4 mask 0x80 (K1)
// to offset 9 mask 0x10 (K38); there is no K29 or K30.
constexpr std::array<AlarmRow, 47> kTableC = {{
    {3, 0x10, "控母过压", PanelPart::kAlways},
    {3, 0x20, "控母欠压", PanelPart::kAlways},
    {4, 0x08, "一段正接地", PanelPart::kAlways},
    {4, 0x10, "一段负接地", PanelPart::kAlways},
    {4, 0x20, "模块故障", PanelPart::kAlways},
    {4, 0x40, "通讯故障", PanelPart::kAlways},
    {4, 0x80, "K1跳闸", PanelPart::kAlways},
    {5, 0x01, "K2跳闸", PanelPart::kAlways},
    {5, 0x02, "K3跳闸", PanelPart::kAlways},
    {5, 0x04, "K4跳闸", PanelPart::kAlways},
    {5, 0x08, "K5跳闸", PanelPart::kAlways},
    {5, 0x10, "K6跳闸", PanelPart::kAlways},
    {5, 0x20, "K7跳闸", PanelPart::kAlways},
    {5, 0x40, "K8跳闸", PanelPart::kAlways},
    {5, 0x80, "K9跳闸", PanelPart::kAlways},
    {6, 0x01, "K10跳闸", PanelPart::kAlways},
    {6, 0x02, "K11跳闸", PanelPart::kAlways},
    {6, 0x04, "K12跳闸", PanelPart::kAlways},
    {6, 0x08, "K13跳闸", PanelPart::kAlways},
    {6, 0x10, "K14跳闸", PanelPart::kAlways},
    {6, 0x20, "K15跳闸", PanelPart::kAlways},
    {6, 0x40, "K16跳闸", PanelPart::kAlways},
    {6, 0x80, "K17跳闸", PanelPart::kAlways},
    {7, 0x01, "K18跳闸", PanelPart::kAlways},
    {7, 0x02, "K19跳闸", PanelPart::kAlways},
    {7, 0x04, "K20跳闸", PanelPart::kAlways},
    {7, 0x08, "K21跳闸", PanelPart::kAlways},
    {7, 0x10, "K22跳闸", PanelPart::kAlways},
    {7, 0x20, "K23跳闸", PanelPart::kAlways},
    {7, 0x40, "K24跳闸", PanelPart::kAlways},
    {7, 0x80, "K25跳闸", PanelPart::kAlways},
    {8, 0x01, "K26跳闸", PanelPart::kAlways},
    {8, 0x02, "K27跳闸", PanelPart::kAlways},
    {8, 0x04, "K28跳闸", PanelPart::kAlways},
    {8, 0x20, "K31跳闸", PanelPart::kAlways},
    {8, 0x40, "K32跳闸", PanelPart::kAlways},
    {8, 0x80, "K33跳闸", PanelPart::kAlways},
    {9, 0x01, "K34跳闸", PanelPart::kAlways},
    {9, 0x02, "K35跳闸", PanelPart::kAlways},
    {9, 0x04, "K36跳闸", PanelPart::kAlways},
    {9, 0x08, "K37跳闸", PanelPart::kAlways},
    {9, 0x10, "K38跳闸", PanelPart::kAlways},
    {9, 0x20, "1#RD熔断", PanelPart::kAlways},
    {9, 0x40, "2#RD熔断", PanelPart::kAlways},
    {10, 0x10, "二段正接地", PanelPart::kAlways},
    {10, 0x20, "二段负接地", PanelPart::kAlways},
    {10, 0x40, "硅链开路", PanelPart::kAlways},
}};

// Each row gives the listed, on and fault offsets, then the mask common to all three bytes.
// Modules 1 to 8 use bits 0 to 7 of bytes 11, 13 and 15, modules 9 to 15 bits 0 to 6 of the bytes
// after those: module 10 is mask 0x02 in bytes 12, 14 and 16. Removing a row without lowering
// kModuleCount would still compile and leave a zeroed entry at the end.
constexpr std::array<ModuleRow, kModuleCount> kModules = {{
    {11, 13, 15, 0x01, "1#模块故障", "1#模块开机", "1#模块关机"},
    {11, 13, 15, 0x02, "2#模块故障", "2#模块开机", "2#模块关机"},
    {11, 13, 15, 0x04, "3#模块故障", "3#模块开机", "3#模块关机"},
    {11, 13, 15, 0x08, "4#模块故障", "4#模块开机", "4#模块关机"},
    {11, 13, 15, 0x10, "5#模块故障", "5#模块开机", "5#模块关机"},
    {11, 13, 15, 0x20, "6#模块故障", "6#模块开机", "6#模块关机"},
    {11, 13, 15, 0x40, "7#模块故障", "7#模块开机", "7#模块关机"},
    {11, 13, 15, 0x80, "8#模块故障", "8#模块开机", "8#模块关机"},
    {12, 14, 16, 0x01, "9#模块故障", "9#模块开机", "9#模块关机"},
    {12, 14, 16, 0x02, "10#模块故障", "10#模块开机", "10#模块关机"},
    {12, 14, 16, 0x04, "11#模块故障", "11#模块开机", "11#模块关机"},
    {12, 14, 16, 0x08, "12#模块故障", "12#模块开机", "12#模块关机"},
    {12, 14, 16, 0x10, "13#模块故障", "13#模块开机  ", "13#模块关机  "},
    {12, 14, 16, 0x20, "14#模块故障", "14#模块开机", "14#模块关机  "},
    {12, 14, 16, 0x40, "15#模块故障", "15#模块开机", "15#模块关机"},
}};
// clang-format on

}  // namespace

std::span<const AlarmRow> AlarmTableA() {
    return kTableA;
}
std::span<const AlarmRow> AlarmTableB0() {
    return kTableB0;
}
// The group 2 bits appear in no other table, so with one group set they raise nothing.
std::span<const AlarmRow> AlarmTableB1() {
    return kTableB1;
}
std::span<const AlarmRow> AlarmTableC() {
    return kTableC;
}

std::span<const AlarmRow> BatteryAlarmBlock(int batteryGroupIndex) {
    switch (batteryGroupIndex) {
        case 0:
            return kTableB0;
        case 1:
            return kTableB1;
        default:
            // The empty block drops only the battery alarms; tables A and C are still evaluated.
            return {};
    }
}

std::vector<AlarmRow> ActiveAlarms(std::span<const std::uint8_t> reply,
                                   const SessionSettings& settings) {
    std::vector<AlarmRow> active;
    // The exact length makes every row offset (3 to 10) a valid index below. A reply of the wrong
    // length gives the same empty list as one without alarms, so a caller that must tell them
    // apart has to check the length itself.
    if (reply.size() != kStatusReplyLength) {
        return active;
    }
    for (const std::span<const AlarmRow> table :
         {AlarmTableA(), BatteryAlarmBlock(settings.batteryGroupIndex), AlarmTableC()}) {
        for (const AlarmRow& row : table) {
            if (IsFitted(row.part, settings) && (reply[row.offset] & row.mask) != 0) {
                // The copied row's text still points at the literal in the table, so it outlives
                // the reply.
                active.push_back(row);
            }
        }
    }
    return active;
}

std::span<const ModuleRow> ModuleTable() {
    return kModules;
}

}  // namespace lumacor
