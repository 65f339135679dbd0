/*
 * Reads a whole number from the start of a text and cuts it down to an address byte. Parsing stops
 * at the first non-digit and reports missing digits or overflow through flags, which
 * AddressFromText does not consult.
 */
#include "panel/session_settings.h"

#include <limits>

namespace lumacor {

namespace {
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

LeadingInteger ParseLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    LeadingInteger result;
    // Accumulates in unsigned arithmetic so the low bits stay exact however long the text.
    unsigned long long magnitude = 0;
    constexpr unsigned long long kIntLimit =
        static_cast<unsigned long long>(std::numeric_limits<int>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        result.hasDigits = true;
        magnitude = magnitude * 10 + static_cast<unsigned long long>(text[i] - '0');
        // The extra one admits the magnitude of the lowest int, 2147483648, which is valid only
        // after a minus sign; the check after the loop flags it otherwise.
        if (magnitude > kIntLimit + 1) {
            result.overflow = true;
            // 10^12 is a multiple of 256, so the remainder keeps the low byte.
            magnitude %= 1000000000000ULL;  // keep the low bits bounded; only the low 8 matter
        }
    }
    if (!negative && magnitude > kIntLimit) {
        result.overflow = true;
    }
    const long long signedMagnitude = static_cast<long long>(magnitude);
    result.value = negative ? -signedMagnitude : signedMagnitude;
    return result;
}

std::uint8_t AddressFromText(std::string_view text) {
    // Negative values wrap: "-1" gives 255, "257" gives 1, and text without digits gives 0.
    return static_cast<std::uint8_t>(
        static_cast<unsigned long long>(ParseLeadingInteger(text).value) & 0xFFU);
}

}  // namespace lumacor
