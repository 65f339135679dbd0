#pragma once

#include <cstdint>
#include <string>

namespace lumacor {

// How a 16-bit value of a reply (high byte first) is written in its field.
enum class ValueEncoding : std::uint8_t {
    kWhole,         // "%d" of the unsigned value
    kTenths,        // "%.1f" of value × 0.1
    kSignedTenths,  // sign and magnitude: top bit of the high byte is the sign
};

inline constexpr std::uint16_t JoinBytes(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

// "220" for 220.
std::string FormatWhole(std::uint16_t raw);

// "12.5" for 125, "0.0" for 0: the same text "%.1f" gives for raw × 0.1, made with integer
// arithmetic so that no rounding of the binary fraction can show.
std::string FormatTenths(std::uint16_t raw);

// "-1.2" for 0x80 0x0C, "-0.0" for 0x80 0x00: the unit sends sign and magnitude, never two's
// complement.
std::string FormatSignedTenths(std::uint8_t high, std::uint8_t low);

std::string FormatValue(ValueEncoding encoding, std::uint8_t high, std::uint8_t low);

}  // namespace lumacor
