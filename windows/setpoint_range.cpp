/*
 * Turns an operator's set-point text into the byte sent to the unit: parse the leading number,
 * check it against the set point's range, subtract the offset. The compile-time check on the range
 * table is what makes the final narrowing lossless.
 */
#include "windows/setpoint_range.h"

#include <limits>

namespace lumacor {

namespace {

bool IsSpace(QChar c) {
    // The C library's white space: blank, tab, newline, vertical tab, form feed, return.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// ASCII digits only, since the parser subtracts '0' to get a digit's value.
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

constexpr bool EveryRangeFitsTheValueByte() {
    for (const SetpointRange& range : kSetpointRanges) {
        if (range.lowestVolts < kSetpointOffsetVolts || range.lowestVolts > range.highestVolts ||
            range.highestVolts - kSetpointOffsetVolts > 0xFF) {
            return false;
        }
    }
    return true;
}
static_assert(EveryRangeFitsTheValueByte(), "a set point's range must map onto one byte");

}  // namespace

std::optional<int> ParseSetpointVolts(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    // The magnitude is kept within what an int can hold; one digit more ends the parse.
    constexpr long long kLimit = std::numeric_limits<int>::max();
    // Wider than int, so the step that passes the limit cannot itself overflow. "2147483648" is
    // refused, but with a minus sign it still fits.
    long long magnitude = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        magnitude = magnitude * 10 + (text[at].unicode() - u'0');
        if (magnitude > kLimit + (negative ? 1 : 0)) {
            return std::nullopt;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::optional<std::uint8_t> SetpointValueByte(const SetpointRange& range, const QString& text) {
    const std::optional<int> volts = ParseSetpointVolts(text);
    // An empty text parses as 0, which is below each range, so it is refused here.
    if (!volts || *volts < range.lowestVolts || *volts > range.highestVolts) {
        return std::nullopt;
    }
    // For example, 242 V gives 242 - 155 = 87.
    return static_cast<std::uint8_t>(*volts - kSetpointOffsetVolts);
}

}  // namespace lumacor
