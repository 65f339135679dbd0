#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumacor {

// Which AC input lines the panel has; the value is the position in the settings list.
enum class AcSupplyMode : int { None = 0, Line1 = 1, Line2 = 2, Both = 3 };

// What the operator has told the program about the link and the panel, for this run only.
struct SessionSettings {
    std::uint8_t address = 1;
    std::string addressText = "1";  // as last confirmed, leading zeros kept
    int baudIndex = 0;              // into LineSettingsTable
    AcSupplyMode acSupplyMode = AcSupplyMode::Line1;
    int batteryGroupIndex = 0;  // 0 one group, 1 two groups
    int cellCountIndex = 1;     // 0 17 cells, 1 18 cells, 2 19 cells

    bool operator==(const SessionSettings&) const = default;
};

// The address a text stands for: leading white space, an optional sign, then decimal digits
// up to the first other character; the low 8 bits of that number (two's complement for a
// negative one). "300" gives 44, "" gives 0, "-5" gives 251.
std::uint8_t AddressFromText(std::string_view text);

// The number a text stands for, read the same way, or nothing when it does not fit an int.
// Texts without digits give 0.
struct LeadingInteger {
    long long value = 0;
    bool overflow = false;
    bool hasDigits = false;
};
LeadingInteger ParseLeadingInteger(std::string_view text);

// Number of cells per battery group for a cell-count index (17, 18 or 19).
inline constexpr int CellCountForIndex(int cellCountIndex) {
    return 17 + cellCountIndex;
}

}  // namespace lumacor
