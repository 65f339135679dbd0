#pragma once

// What every fuzz target shares: a check that stops the run with a message, a reader that takes
// the input apart from its front (so hand-made seeds read left to right), an independent CRC,
// and a strict UTF-8 test.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace lumacor::fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

// Active whatever the build type: the whole point of the targets is to stop on a broken rule.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::lumacor::fuzz::Fail(#condition, __FILE__, __LINE__))

class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool Empty() const { return rest_.empty(); }

    // 0 once the input is used up, so short inputs still make a full run.
    std::uint8_t TakeByte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t byte = rest_.front();
        rest_ = rest_.subspan(1);
        return byte;
    }

    // Up to `count` bytes: fewer when the input ends first.
    std::span<const std::uint8_t> TakeBytes(std::size_t count) {
        const std::span<const std::uint8_t> taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }

    std::span<const std::uint8_t> TakeRest() { return TakeBytes(rest_.size()); }

  private:
    std::span<const std::uint8_t> rest_;
};

// A settings index from one input byte: every small value, negatives included, and the two
// extremes of int, which a cast can put into a setting as easily as 5.
inline int SettingIndexFromByte(std::uint8_t byte) {
    switch (byte) {
        case 0x7F:
            return std::numeric_limits<int>::max();
        case 0x80:
            return std::numeric_limits<int>::min();
        default:
            return static_cast<std::int8_t>(byte);
    }
}

// CRC-16/MODBUS from a lookup table: a different computation from the bit loop under test, so
// the two can check each other.
inline std::uint16_t ReferenceCrc16(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> entries{};
        for (unsigned value = 0; value < entries.size(); ++value) {
            unsigned crc = value;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ ((crc & 1U) ? 0xA001U : 0U);
            }
            entries[value] = static_cast<std::uint16_t>(crc);
        }
        return entries;
    }();
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFFU]);
    }
    return crc;
}

// True when the first `length` bytes end in the CRC (low byte first) of the bytes before it.
inline bool ReferenceIntact(std::span<const std::uint8_t> bytes, std::size_t length) {
    if (length < 2 || length > bytes.size()) {
        return false;
    }
    const std::uint16_t crc = ReferenceCrc16(bytes.first(length - 2));
    return bytes[length - 2] == (crc & 0xFFU) && bytes[length - 1] == (crc >> 8);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
    struct Form {
        unsigned char leadMask;
        unsigned char leadValue;
        std::size_t extra;
        std::uint32_t least;  // below this the form is overlong
    };
    constexpr std::array<Form, 4> kForms = {{
        {0x80, 0x00, 0, 0},
        {0xE0, 0xC0, 1, 0x80},
        {0xF0, 0xE0, 2, 0x800},
        {0xF8, 0xF0, 3, 0x10000},
    }};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto form = std::find_if(kForms.begin(), kForms.end(), [lead](const Form& f) {
            return (lead & f.leadMask) == f.leadValue;
        });
        if (form == kForms.end() || i + form->extra >= text.size()) {
            return false;
        }
        std::uint32_t code = lead & static_cast<unsigned char>(~form->leadMask);
        for (std::size_t k = 1; k <= form->extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3FU);
        }
        if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += form->extra + 1;
    }
    return true;
}

// "0", "17", "65535": decimal digits without a leading zero. Nothing for any other text.
inline std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// "12.5" -> 125, "0.0" -> 0: whole part as ParseDecimal, a point, exactly one digit.
inline std::optional<std::uint32_t> ParseTenthsText(std::string_view text) {
    if (text.size() < 3 || text[text.size() - 2] != '.') {
        return std::nullopt;
    }
    const char tenth = text.back();
    const std::optional<std::uint32_t> whole = ParseDecimal(text.substr(0, text.size() - 2));
    if (!whole || tenth < '0' || tenth > '9') {
        return std::nullopt;
    }
    return *whole * 10 + static_cast<std::uint32_t>(tenth - '0');
}

}  // namespace lumacor::fuzz
