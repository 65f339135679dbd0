#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumacor {

// An 8-byte request: address, function, start (2, high first), quantity or value (2, high
// first), CRC low, CRC high. Builders leave the CRC computed; senders recompute it anyway
// after filling in their fields.
using RequestFrame = std::array<std::uint8_t, 8>;

namespace frame_offset {
inline constexpr std::size_t kAddress = 0;
inline constexpr std::size_t kFunction = 1;
inline constexpr std::size_t kStartHigh = 2;
inline constexpr std::size_t kStartLow = 3;
inline constexpr std::size_t kValueHigh = 4;
inline constexpr std::size_t kValueLow = 5;
}  // namespace frame_offset

namespace function_code {
inline constexpr std::uint8_t kReadStatus = 0x02;
inline constexpr std::uint8_t kReadMeasurements = 0x03;
inline constexpr std::uint8_t kReadCellsGroup1 = 0x04;
inline constexpr std::uint8_t kReadCellsGroup2 = 0x05;
inline constexpr std::uint8_t kWriteSetPoint = 0x06;
inline constexpr std::uint8_t kRemoteControl = 0x0F;
}  // namespace function_code

// A read request's quantity counts the reply's data bytes: reply = 3 header + N + 2 CRC.
inline constexpr std::size_t ReplyLengthForQuantity(std::size_t quantity) {
    return quantity + 5;
}

inline constexpr std::uint16_t kMeasurementQuantity = 0x0022;
inline constexpr std::uint16_t kStatusQuantity = 0x0010;
inline constexpr std::uint16_t kCellVoltageQuantity = 0x0013;

inline constexpr std::size_t kMeasurementReplyLength = ReplyLengthForQuantity(kMeasurementQuantity);
inline constexpr std::size_t kStatusReplyLength = ReplyLengthForQuantity(kStatusQuantity);
inline constexpr std::size_t kCellVoltageReplyLength = ReplyLengthForQuantity(kCellVoltageQuantity);
inline constexpr std::size_t kReplyDataOffset = 3;

enum class BatteryGroup { kGroup1, kGroup2 };

// Rectifier modules the unit reports and switches: 1 to 15.
inline constexpr int kModuleCount = 15;

// The set points the unit accepts, each written to its own register.
enum class SetPoint { kControlBusVoltage, kEqualiseVoltage, kFloatVoltage };
std::uint16_t SetPointRegister(SetPoint setPoint);
// The value byte a fresh set-point window starts with (230 V, 255 V, 242 V less 155).
std::uint8_t InitialSetPointValue(SetPoint setPoint);

inline constexpr std::uint16_t kRemoteOn = 0xFF00;
inline constexpr std::uint16_t kRemoteOff = 0x0000;
inline constexpr std::uint16_t kRemoteEqualise = 0xFF00;
inline constexpr std::uint16_t kRemoteFloat = 0x0000;
inline constexpr std::uint16_t kBatteryGroup1Target = 0x0010;
inline constexpr std::uint16_t kBatteryGroup2Target = 0x0011;

RequestFrame MakeRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                         std::uint16_t value);

RequestFrame MeasurementRequest(std::uint8_t address);
RequestFrame StatusRequest(std::uint8_t address);
RequestFrame CellVoltageRequest(std::uint8_t address, BatteryGroup group);
RequestFrame SetPointWrite(std::uint8_t address, SetPoint setPoint, std::uint8_t value);
// `target` is the module number 1..15 or a battery group target; `state` one of kRemote*.
RequestFrame RemoteControlWrite(std::uint8_t address, std::uint16_t target, std::uint16_t state);

// Rewrites the address of a built request and its CRC; nothing else changes.
void SetRequestAddress(RequestFrame& frame, std::uint8_t address);

}  // namespace lumacor
