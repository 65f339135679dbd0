/*
 * Computes the frame checksum bit by bit and either writes it into a frame's last two bytes or
 * compares it with them, low byte first.
 */
#include "protocol/crc.h"

namespace lumacor {

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The bit shifted out decides whether the polynomial is applied: 0x0003 becomes 0x0001
            // ^ 0xA001 = 0xA000.
            crc = (crc & 1U) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void SetFrameCrc(std::span<std::uint8_t> frame) {
    const std::size_t length = frame.size();
    const std::uint16_t crc = Crc16Modbus(frame.first(length - 2));
    frame[length - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length - 1] = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckFrameCrc(std::span<const std::uint8_t> buffer, std::size_t length) {
    // Must come before the subtraction below, which would wrap round for a length under 2.
    if (length < 2 || length > buffer.size()) {
        return false;
    }
    // Same sum SetFrameCrc would write into a copy; comparing it directly needs no copy.
    const std::uint16_t crc = Crc16Modbus(buffer.first(length - 2));
    return buffer[length - 2] == (crc & 0xFF) && buffer[length - 1] == (crc >> 8);
}

}  // namespace lumacor
