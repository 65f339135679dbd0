/*
 * Turns set-point frames, remote commands and cell voltage replies into history entries. The text
 * functions word a command, and the matching record functions pass that wording on with the raw
 * frame. Without a recorder the record functions do nothing, so callers need no check.
 */
#include "windows/window_records.h"

#include <algorithm>

namespace lumacor {

namespace {

// The cell values begin after the first three bytes of a reply.
constexpr std::size_t kPayloadOffset = 3;

const char* SetpointName(SetPoint setPoint) {
    switch (setPoint) {
        case SetPoint::kControlBusVoltage:
            return "控母输出电压";
        case SetPoint::kEqualiseVoltage:
            return "均充电压";
        case SetPoint::kFloatVoltage:
            return "浮充电压";
    }
    return "";
}

bool IsBatteryTarget(std::uint16_t target) {
    return target == kBatteryGroup1Target || target == kBatteryGroup2Target;
}

}  // namespace

QString SetpointFrameText(SetPoint setPoint, int volts) {
    return QStringLiteral("%1 %2 V").arg(QString::fromUtf8(SetpointName(setPoint))).arg(volts);
}

// The target decides how state is read. A state other than the one tested for gets the second word
// of its pair, 浮充 or 关机.
QString RemoteCommandText(std::uint16_t target, std::uint16_t state) {
    if (IsBatteryTarget(target)) {
        const char* group = target == kBatteryGroup1Target ? "一组电池" : "二组电池";
        const char* mode = state == kRemoteEqualise ? "均充" : "浮充";
        return QStringLiteral("%1 %2").arg(QString::fromUtf8(group), QString::fromUtf8(mode));
    }
    const char* command = state == kRemoteOn ? "开机" : "关机";
    return QStringLiteral("%1#模块 %2").arg(target).arg(QString::fromUtf8(command));
}

void RecordSetpointFrame(history::HistoryRecorder* recorder, SetPoint setPoint, int volts,
                         std::span<const std::uint8_t> frame) {
    if (recorder != nullptr) {
        recorder->RecordOperation(history::CommandKind::kSetPoint,
                                  SetpointFrameText(setPoint, volts), frame);
    }
}

void RecordRemoteCommand(history::HistoryRecorder* recorder, std::uint16_t target,
                         std::uint16_t state, std::span<const std::uint8_t> frame) {
    if (recorder != nullptr) {
        recorder->RecordOperation(history::CommandKind::kRemoteControl,
                                  RemoteCommandText(target, state), frame);
    }
}

void RecordCellsReply(history::HistoryRecorder* recorder, BatteryGroup group, int cellCountIndex,
                      std::span<const std::uint8_t> reply) {
    // A reply of another length is dropped whole, which keeps the copy below within its bytes.
    if (recorder == nullptr || reply.size() != kCellVoltageReplyLength) {
        return;
    }
    history::CellsRecord record;
    record.time = history::NowMs();
    record.group = group == BatteryGroup::kGroup1 ? 1 : 2;
    // Index 0, 1 or 2 means 17, 18 or 19 cells; -1 is taken as 0 and 5 as 2.
    record.cellCount = 17 + std::clamp(cellCountIndex, 0, 2);
    // Fills the whole array whatever the count, so readers must stop at cellCount.
    std::copy_n(reply.begin() + kPayloadOffset, record.cells.size(), record.cells.begin());
    recorder->RecordCells(record);
}

}  // namespace lumacor
