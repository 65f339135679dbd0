/*
 * Holds the operator's words for units and panel sections, and formats raw register values as
 * text.
 */
#include "panel/measured_values.h"

namespace lumacor {

namespace {

// In ValueUnit order, since the enum value is the index.
constexpr std::array<const char*, 3> kUnitTexts{"伏", "安", "度"};

struct SectionTexts {
    const char* name;
    const char* box;
};

// Indexed by PanelPart.
constexpr std::array<SectionTexts, 5> kSections{{
    {"一路交流", ""},
    {"二路交流", ""},
    {"一段", "直流参数 一段"},
    {"二段", "直流参数 二段"},
    {"环境温度", ""},
}};

}  // namespace

std::string ValueText(const MeasuredValue& value, std::uint16_t raw) {
    // FormatValue takes the two bytes separately, high byte first: 0x00DC goes in as 0x00 and
    // 0xDC.
    return FormatValue(value.encoding, static_cast<std::uint8_t>(raw >> 8),
                       static_cast<std::uint8_t>(raw & 0xFF));
}

const char* UnitText(ValueUnit unit) {
    return kUnitTexts[static_cast<std::size_t>(unit)];
}

const char* SectionName(PanelPart part) {
    return kSections[static_cast<std::size_t>(part)].name;
}

const char* SectionBox(PanelPart part) {
    return kSections[static_cast<std::size_t>(part)].box;
}

}  // namespace lumacor
