#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <string_view>

#include "history/history_schema.h"

// What the window thread hands to the record: plain copies of what it decoded, stamped with
// the time of the reply. Nothing here refers to a window or to the port.
namespace lumacor::history {

// Milliseconds since 1970-01-01 UTC.
using TimeMs = qint64;
TimeMs NowMs();

// The settings in force when a reply was decoded, as the settings dialog's list positions.
struct RecordedSettings {
    std::uint8_t acSupplyMode = 1;       // 0 none, 1 line 1, 2 line 2, 3 both
    std::uint8_t batteryGroupIndex = 0;  // 0 one group, 1 two groups
    std::uint8_t cellCountIndex = 1;     // 0 17 cells, 1 18, 2 19
    std::uint8_t baudIndex = 0;          // 0 1200 … 3 9600 bit/s

    bool operator==(const RecordedSettings&) const = default;
};
// ac | groups << 2 | cells << 3 | baud << 5: one byte in the row.
int PackedSettings(const RecordedSettings& settings);
RecordedSettings UnpackSettings(int packed);

// Who recorded a row: the machine, the device that stands for COM1 and the unit's address.
struct SourceKey {
    QString host;
    QString device;
    std::uint8_t address = 1;

    bool operator==(const SourceKey&) const = default;
};

struct MeasurementRecord {
    TimeMs time = 0;
    std::array<std::uint16_t, schema::kRegisterCount> registers{};  // as sent, reply order
    RecordedSettings settings;
};

struct StatusRecord {
    TimeMs time = 0;
    std::array<std::uint8_t, schema::kStateByteCount> stateBytes{};  // reply offsets 3..18
    RecordedSettings settings;
};

struct CellsRecord {
    TimeMs time = 0;
    int group = 1;       // 1 or 2
    int cellCount = 18;  // cells the settings say the group has
    std::array<std::uint8_t, schema::kCellByteCount> cells{};  // tenths of a volt, as sent
};

// The kinds of event, with the text the operator reads in the event log and the export.
// The numbers are stored; never renumber them.
enum class EventKind : std::uint8_t {
    kAlarmRaised = 1,       // 告警: detail is the alarm's text from the alarm tables
    kAlarmCleared = 2,      // 告警消除
    kModuleOn = 3,          // 模块开机: detail names the module
    kModuleOff = 4,         // 模块关机
    kModuleFault = 5,       // 模块故障
    kAcLineState = 6,       // 交流状态: detail e.g. "一路交流 备用→工作"
    kChargeState = 7,       // 充电状态: detail e.g. "一段 浮充→均充"
    kCommLost = 8,          // 通讯中断: detail names the kind of reply
    kCommRestored = 9,      // 通讯恢复
    kRecordingGap = 10,     // 记录中断: what the record could not keep, and when
    kClockStepped = 11,     // 时钟回拨
    kStoreReplaced = 12,    // 记录文件重建: a corrupt or foreign file was moved aside
    kCentralLost = 13,      // 中心库中断
    kCentralRestored = 14,  // 中心库恢复
    // 告警消除（重启时发现）: an alarm the record held open at a stop was gone at the first
    // status reply after the next start; it ended some time while the monitor was stopped.
    kAlarmClearedAfterStop = 15,
    kClockAdjusted = 16,    // 时钟调整: the clock jumped more than a minute; both readings
};

// The kinds of entry in the operations record. The numbers are stored; never renumber them.
enum class CommandKind : std::uint8_t {
    kSetPoint = 1,       // 遥调: a set-point frame put on the line
    kRemoteControl = 2,  // 遥控: a module or battery command put on the line
    kSettings = 3,       // 设置: the operator changed the settings
    kStart = 4,          // 启动
    kStop = 5,           // 退出
    kAcknowledge = 6,    // 告警确认
    kOperation = 7,      // 操作: any other operator action worth keeping
};

// "告警", "遥调" …; empty for a number that names no kind (a newer program's row).
std::string_view EventKindText(int kind);
std::string_view CommandKindText(int kind);

struct EventRecord {
    TimeMs time = 0;
    EventKind kind = EventKind::kAlarmRaised;
    QString detail;
};

// One entry of the operations record: a frame put on the line with what it means, a settings
// change, the program's start or stop, an alarm acknowledged by a named user.
struct OperationRecord {
    TimeMs time = 0;
    CommandKind kind = CommandKind::kOperation;
    QString detail;    // what it means: "均充电压 245 V", "3#模块 关机", "地址 1→2" …
    QString user;      // who did it, when known (acknowledgements); empty otherwise
    QByteArray frame;  // the bytes put on the line; empty for entries without a frame
};

}  // namespace lumacor::history

Q_DECLARE_METATYPE(lumacor::history::MeasurementRecord)
Q_DECLARE_METATYPE(lumacor::history::StatusRecord)
Q_DECLARE_METATYPE(lumacor::history::CellsRecord)
Q_DECLARE_METATYPE(lumacor::history::EventRecord)
Q_DECLARE_METATYPE(lumacor::history::OperationRecord)
