/*
 * Turns the two bytes of a reply value into display text; FormatValue picks the formatter by
 * encoding, and the signed form reuses the unsigned one for its magnitude.
 */
#include "protocol/value_format.h"

namespace lumacor {

namespace {
constexpr std::uint8_t kSignBit = 0x80;
}  // namespace

std::string FormatWhole(std::uint16_t raw) {
    return std::to_string(raw);
}

std::string FormatTenths(std::uint16_t raw) {
    std::string text = std::to_string(raw / 10);
    text += '.';
    text += static_cast<char>('0' + raw % 10);
    return text;
}

std::string FormatSignedTenths(std::uint8_t high, std::uint8_t low) {
    if ((high & kSignBit) == 0) {
        return FormatTenths(JoinBytes(high, low));
    }
    // Clears the sign before joining: 0x81 0x2C becomes 0x012C = 300, hence "-30.0".
    std::string text = FormatTenths(JoinBytes(static_cast<std::uint8_t>(high & ~kSignBit), low));
    text.insert(text.begin(), '-');
    return text;
}

std::string FormatValue(ValueEncoding encoding, std::uint8_t high, std::uint8_t low) {
    switch (encoding) {
        case ValueEncoding::kWhole:
            return FormatWhole(JoinBytes(high, low));
        case ValueEncoding::kTenths:
            return FormatTenths(JoinBytes(high, low));
        case ValueEncoding::kSignedTenths:
            return FormatSignedTenths(high, low);
    }
    // Reached only by a value outside the enumeration, which gives an empty text.
    return {};
}

}  // namespace lumacor
