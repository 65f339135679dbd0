#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "protocol/requests.h"
#include "resources/resource_ids.h"

namespace lumacor {

// One set point of the set-point window: its edit box, the register it is written to, the
// voltages the unit accepts (both ends included) and what the operator is told otherwise.
struct SetpointRange {
    int editId;
    SetPoint setPoint;
    int lowestVolts;
    int highestVolts;
    const char* outOfRangeMessage;  // UTF-8
};

// In the order one press of "刷新" processes them.
inline constexpr std::array<SetpointRange, 3> kSetpointRanges = {{
    {ids::kControlBusVoltageEdit, SetPoint::kControlBusVoltage, 198, 242,
     "控母输出电压设置范围为：198－－242!"},
    {ids::kEqualiseVoltageEdit, SetPoint::kEqualiseVoltage, 220, 290,
     "均充电压设置范围为：220－－290!"},
    {ids::kFloatVoltageEdit, SetPoint::kFloatVoltage, 220, 260, "浮充电压设置范围为：220－－260!"},
}};

// A set point travels as its voltage less this many volts, in the low byte of the register value.
inline constexpr int kSetpointOffsetVolts = 155;

// The whole number at the start of a set-point text: leading white space is skipped, one sign
// is allowed, then decimal digits are read up to the first other character; a text without
// digits there gives 0. Empty when the number does not fit an int, so that a long digit string
// can never pass for a small value by wrapping round.
std::optional<int> ParseSetpointVolts(const QString& text);

// The value byte (volts less the offset) that a text gives for this set point; empty when the
// text's number lies outside the range, a number too large for an int included.
std::optional<std::uint8_t> SetpointValueByte(const SetpointRange& range, const QString& text);

}  // namespace lumacor
