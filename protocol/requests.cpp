/*
 * Builds the fixed-size request frames. The specific builders choose function, start and value,
 * and all go through MakeRequest, which splits the 16-bit fields high byte first and closes the
 * frame with its CRC.
 */
#include "protocol/requests.h"

#include "protocol/crc.h"

namespace lumacor {

namespace {
constexpr std::uint8_t HighByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}
constexpr std::uint8_t LowByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
}  // namespace

// A value outside the enumeration falls through to register 0.
std::uint16_t SetPointRegister(SetPoint setPoint) {
    switch (setPoint) {
        case SetPoint::kControlBusVoltage:
            return 0x0061;
        case SetPoint::kEqualiseVoltage:
            return 0x0057;
        case SetPoint::kFloatVoltage:
            return 0x005D;
    }
    return 0;
}

// Each byte is the voltage less 155: 0x4B is 75 for 230 V, 0x64 is 100 for 255 V, 0x57 is 87 for
// 242 V.
std::uint8_t InitialSetPointValue(SetPoint setPoint) {
    switch (setPoint) {
        case SetPoint::kControlBusVoltage:
            return 0x4B;
        case SetPoint::kEqualiseVoltage:
            return 0x64;
        case SetPoint::kFloatVoltage:
            return 0x57;
    }
    return 0;
}

RequestFrame MakeRequest(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                         std::uint16_t value) {
    // The two trailing zeros only hold the place of the CRC, which does not cover them.
    RequestFrame frame{
        address, function, HighByte(start), LowByte(start), HighByte(value), LowByte(value), 0, 0};
    SetFrameCrc(frame);
    return frame;
}

RequestFrame MeasurementRequest(std::uint8_t address) {
    // Asks for 0x22 = 34 data bytes, so the reply is 39 bytes long.
    return MakeRequest(address, function_code::kReadMeasurements, 0x0000, kMeasurementQuantity);
}

RequestFrame StatusRequest(std::uint8_t address) {
    return MakeRequest(address, function_code::kReadStatus, 0x0100, kStatusQuantity);
}

RequestFrame CellVoltageRequest(std::uint8_t address, BatteryGroup group) {
    const std::uint8_t function = group == BatteryGroup::kGroup1 ? function_code::kReadCellsGroup1
                                                                 : function_code::kReadCellsGroup2;
    return MakeRequest(address, function, 0x0000, kCellVoltageQuantity);
}

RequestFrame SetPointWrite(std::uint8_t address, SetPoint setPoint, std::uint8_t value) {
    // The single value byte widens to 16 bits, so the frame's high value byte is 0.
    return MakeRequest(address, function_code::kWriteSetPoint, SetPointRegister(setPoint), value);
}

RequestFrame RemoteControlWrite(std::uint8_t address, std::uint16_t target, std::uint16_t state) {
    return MakeRequest(address, function_code::kRemoteControl, target, state);
}

void SetRequestAddress(RequestFrame& frame, std::uint8_t address) {
    frame[frame_offset::kAddress] = address;
    // The CRC covers the address, so the old one no longer fits.
    SetFrameCrc(frame);
}

}  // namespace lumacor
