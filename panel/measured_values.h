#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "panel/field_ids.h"
#include "panel/panel_parts.h"
#include "protocol/requests.h"
#include "protocol/value_format.h"

// The one description of the values the panel reports: where each stands in the measurement
// reply, how it reads, what the operator calls it, its unit and its section. The decoder, the
// record's columns, the export, the trend series, the main window and the Modbus register map
// are all built from this table, so a value is added or changed here and nowhere else.
namespace lumacor {

enum class ValueUnit : std::uint8_t { kVolts, kAmperes, kDegrees };

struct MeasuredValue {
    std::size_t offset;      // its byte pair in the reply (frame offset), high byte first
    ValueEncoding encoding;  // how the 16-bit number reads as a text
    const char* caption;     // the label the operator knows from the main window: "电池电流"
    ValueUnit unit;
    PanelPart part;      // the section of the panel it belongs to
    int row;             // its place within its section on the main window, from 0
    const char* column;  // its column in the record and the export: "s1_battery_a"
    int controlId;       // the main window's field that shows it
};

namespace detail {

using Enc = ValueEncoding;
using Part = PanelPart;
using enum ValueUnit;

// Each DC section sends battery current, control-bus voltage, closing-bus voltage, battery
// voltage, control-bus current: not the order of the fields on the screen, which `row` gives.
inline constexpr std::array<MeasuredValue, 17> kMeasuredValues = {{
    {3, Enc::kWhole, "一路A相电压", kVolts, Part::kAcLine1, 0, "line1_a", ids::kLine1PhaseA},
    {5, Enc::kWhole, "一路B相电压", kVolts, Part::kAcLine1, 1, "line1_b", ids::kLine1PhaseB},
    {7, Enc::kWhole, "一路C相电压", kVolts, Part::kAcLine1, 2, "line1_c", ids::kLine1PhaseC},
    {9, Enc::kWhole, "二路A相电压", kVolts, Part::kAcLine2, 0, "line2_a", ids::kLine2PhaseA},
    {11, Enc::kWhole, "二路B相电压", kVolts, Part::kAcLine2, 1, "line2_b", ids::kLine2PhaseB},
    {13, Enc::kWhole, "二路C相电压", kVolts, Part::kAcLine2, 2, "line2_c", ids::kLine2PhaseC},
    {15, Enc::kSignedTenths, "电池电流", kAmperes, Part::kSection1, 4, "s1_battery_a",
     ids::kSection1BatteryCurrent},
    {17, Enc::kWhole, "控母电压", kVolts, Part::kSection1, 1, "s1_control_bus_v",
     ids::kSection1ControlBusVoltage},
    {19, Enc::kWhole, "合母电压", kVolts, Part::kSection1, 0, "s1_closing_bus_v",
     ids::kSection1ClosingBusVoltage},
    {21, Enc::kWhole, "电池电压", kVolts, Part::kSection1, 2, "s1_battery_v",
     ids::kSection1BatteryVoltage},
    {23, Enc::kTenths, "控母电流", kAmperes, Part::kSection1, 3, "s1_control_bus_a",
     ids::kSection1ControlBusCurrent},
    {25, Enc::kSignedTenths, "电池电流", kAmperes, Part::kSection2, 4, "s2_battery_a",
     ids::kSection2BatteryCurrent},
    {27, Enc::kWhole, "控母电压", kVolts, Part::kSection2, 1, "s2_control_bus_v",
     ids::kSection2ControlBusVoltage},
    {29, Enc::kWhole, "合母电压", kVolts, Part::kSection2, 0, "s2_closing_bus_v",
     ids::kSection2ClosingBusVoltage},
    {31, Enc::kWhole, "电池电压", kVolts, Part::kSection2, 2, "s2_battery_v",
     ids::kSection2BatteryVoltage},
    {33, Enc::kTenths, "控母电流", kAmperes, Part::kSection2, 3, "s2_control_bus_a",
     ids::kSection2ControlBusCurrent},
    {35, Enc::kWhole, "环境温度", kDegrees, Part::kAlways, 0, "temperature",
     ids::kAmbientTemperature},
}};

// The reply carries nothing but these values between its header and its CRC, one byte pair
// each in table order; the record's blobs and the Modbus registers rely on that.
constexpr bool ValuesFillTheReply() {
    for (std::size_t i = 0; i < kMeasuredValues.size(); ++i) {
        if (kMeasuredValues[i].offset != kReplyDataOffset + 2 * i) {
            return false;
        }
    }
    return kReplyDataOffset + 2 * kMeasuredValues.size() + 2 == kMeasurementReplyLength;
}
static_assert(ValuesFillTheReply());

}  // namespace detail

inline constexpr std::size_t kMeasuredValueCount = detail::kMeasuredValues.size();

// The values in reply order: the value at index i is register i of the reply.
inline constexpr std::span<const MeasuredValue, kMeasuredValueCount> MeasuredValues() {
    return detail::kMeasuredValues;
}

// The reply indexes of the values in the order they stand on the main window: AC line 1,
// AC line 2, section 1, section 2, the temperature, each section in its rows' order. The
// export's columns and the trend window's list follow it.
inline constexpr std::array<std::size_t, kMeasuredValueCount> kScreenOrder = [] {
    std::array<std::size_t, kMeasuredValueCount> order{};
    std::size_t next = 0;
    for (int part = 0; part <= static_cast<int>(PanelPart::kAlways); ++part) {
        for (int row = 0; row < static_cast<int>(kMeasuredValueCount); ++row) {
            for (std::size_t i = 0; i < kMeasuredValueCount; ++i) {
                const MeasuredValue& value = detail::kMeasuredValues[i];
                if (static_cast<int>(value.part) == part && value.row == row) {
                    order[next++] = i;
                }
            }
        }
    }
    return order;
}();

// The 16-bit number of a value in an intact measurement reply, as the unit sent it.
inline std::uint16_t RawValue(std::span<const std::uint8_t> reply, const MeasuredValue& value) {
    return JoinBytes(reply[value.offset], reply[value.offset + 1]);
}

// The value's text as the main window shows it: "220", "12.5", "-0.0".
std::string ValueText(const MeasuredValue& value, std::uint16_t raw);

// True for the values counted in tenths of their unit.
inline constexpr bool InTenths(const MeasuredValue& value) {
    return value.encoding != ValueEncoding::kWhole;
}

// The number a raw value stands for in tenths or whole units, its sign applied (sign and
// magnitude, never two's complement): -12 for 0x800C of a battery current. 0x8000 gives 0,
// whose sign only the text keeps.
inline constexpr int SignedNumber(const MeasuredValue& value, std::uint16_t raw) {
    if (value.encoding == ValueEncoding::kSignedTenths && (raw & 0x8000U) != 0) {
        return -static_cast<int>(raw & 0x7FFFU);
    }
    return raw;
}

// "伏", "安", "度".
const char* UnitText(ValueUnit unit);
// "一路交流", "二路交流", "一段", "二段", "环境温度".
const char* SectionName(PanelPart part);
// The group box a section's values stand in on the main window ("直流参数 一段"); empty for
// the values outside one.
const char* SectionBox(PanelPart part);

// The status reply's state bytes: frame offsets 3 to 18.
inline constexpr std::size_t kStateByteOffset = kReplyDataOffset;
inline constexpr std::size_t kStateByteCount = kStatusReplyLength - kReplyDataOffset - 2;

}  // namespace lumacor
