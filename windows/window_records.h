#pragma once

#include <QString>
#include <cstdint>
#include <span>

#include "history/history_recorder.h"
#include "protocol/requests.h"

// What the sub-windows hand the record: each frame they put on the line with what it means,
// and each intact cell-voltage reply. Nothing is recorded without a recorder (the run keeps
// no record).
namespace lumacor {

// "均充电压 245 V".
QString SetpointFrameText(SetPoint setPoint, int volts);
// "3#模块 开机", "二组电池 均充". `target` is the module number or a battery group target.
QString RemoteCommandText(std::uint16_t target, std::uint16_t state);

void RecordSetpointFrame(history::HistoryRecorder* recorder, SetPoint setPoint, int volts,
                         std::span<const std::uint8_t> frame);
void RecordRemoteCommand(history::HistoryRecorder* recorder, std::uint16_t target,
                         std::uint16_t state, std::span<const std::uint8_t> frame);
// An intact cell-voltage reply of `group` (whole frame), with the cell count of the settings.
void RecordCellsReply(history::HistoryRecorder* recorder, BatteryGroup group, int cellCountIndex,
                      std::span<const std::uint8_t> reply);

}  // namespace lumacor
