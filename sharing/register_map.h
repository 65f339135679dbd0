#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "panel/measured_values.h"

// What the Modbus server serves, and how it answers a request: pure, no sockets, no clock.
// The map is built from the panel's description, so a value the panel gains appears here
// with the record and the export.
namespace lumacor::sharing {

// The panel as the server sees it at one moment: the last intact replies, how old they are,
// and whether communication with the unit is lost.
struct PanelView {
    // The 16-bit numbers of the last intact measurement reply, in reply order, as sent.
    std::optional<std::array<std::uint16_t, kMeasuredValueCount>> registers;
    // The state bytes of the last intact status reply.
    std::optional<std::array<std::uint8_t, kStateByteCount>> stateBytes;
    std::uint16_t measurementAge = kAgeUnknown;  // whole seconds since that reply
    std::uint16_t statusAge = kAgeUnknown;
    bool communicationLost = false;  // 通讯中断 holds

    static constexpr std::uint16_t kAgeUnknown = 0xFFFF;  // none yet, or 65535 s and beyond
};

// The function codes served; every other one, each write among them, is refused.
inline constexpr std::uint8_t kReadDiscreteInputs = 0x02;
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kReadInputRegisters = 0x04;

enum class ModbusException : std::uint8_t {
    kIllegalFunction = 0x01,
    kIllegalDataAddress = 0x02,
    kIllegalDataValue = 0x03,
    kServerDeviceFailure = 0x04,  // the values asked for have not been read from the unit yet
};

// A run of registers in the map (functions 03 and 04 read the same map).
struct RegisterBlock {
    enum class Source : std::uint8_t { kMeasurement, kStateBytes, kHealth };
    std::uint16_t first;
    std::uint16_t count;
    Source source;
};

inline constexpr std::uint16_t kMeasurementRegisters = 0;
inline constexpr std::uint16_t kStateByteRegisters = 100;
inline constexpr std::uint16_t kHealthRegisters = 300;  // ages, then 通讯中断
inline constexpr std::uint16_t kHealthRegisterCount = 3;

inline constexpr std::array<RegisterBlock, 3> kRegisterBlocks{{
    {kMeasurementRegisters, kMeasuredValueCount, RegisterBlock::Source::kMeasurement},
    {kStateByteRegisters, kStateByteCount, RegisterBlock::Source::kStateBytes},
    {kHealthRegisters, kHealthRegisterCount, RegisterBlock::Source::kHealth},
}};

// Discrete inputs 0..127: state byte i, bit j (0 least significant) at 8·i + j.
inline constexpr std::uint16_t kDiscreteInputCount = 8 * kStateByteCount;

// The response PDU (function code first) to a request PDU.
std::vector<std::uint8_t> AnswerRequest(std::span<const std::uint8_t> request,
                                        const PanelView& view);

}  // namespace lumacor::sharing
