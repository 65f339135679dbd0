#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumacor {

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final XOR) over `bytes`.
std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes);

// Writes the CRC of all bytes but the last two into the last two, low byte first.
// `frame` must hold at least two bytes; with exactly two, both become 0xFF.
void SetFrameCrc(std::span<std::uint8_t> frame);

// True when the first `length` bytes of `buffer` end in the CRC of the bytes before it.
// `buffer` is not changed; a length below 2 or beyond the buffer is never intact.
bool CheckFrameCrc(std::span<const std::uint8_t> buffer, std::size_t length);

}  // namespace lumacor
