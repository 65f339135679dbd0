#pragma once

#include <array>
#include <cstdint>

#include "panel/session_settings.h"

namespace lumacor {

// The parts of the panel that a shown value, a state or an alarm belongs to. Whether a part is
// there is what the operator said in the settings, not something the unit reports.
enum class PanelPart : std::uint8_t { kAcLine1, kAcLine2, kSection1, kSection2, kAlways };

// The setting that says whether a part is fitted.
enum class PartSetting : std::uint8_t { kAcSupply, kBatteryGroups, kNone };

namespace detail {

struct PartRule {
    PartSetting setting;
    unsigned fittedValues;  // bit v set: the part is fitted when the setting holds value v
};

// Indexed by PanelPart. AC values: None 0, Line1 1, Line2 2, Both 3; battery groups: 0 one, 1 two.
inline constexpr std::array<PartRule, 5> kPartRules = {{
    {PartSetting::kAcSupply, 0b1010},     // line 1: Line1, Both
    {PartSetting::kAcSupply, 0b1100},     // line 2: Line2, Both
    {PartSetting::kBatteryGroups, 0b11},  // section 1: one or two groups
    {PartSetting::kBatteryGroups, 0b10},  // section 2: two groups
    {PartSetting::kNone, 0b1},            // always there
}};

// Number of values in the drop-down list behind each setting.
inline constexpr std::array<int, 3> kSettingValueCount = {4, 2, 1};

inline int SettingValue(PartSetting setting, const SessionSettings& settings) {
    switch (setting) {
        case PartSetting::kAcSupply:
            return static_cast<int>(settings.acSupplyMode);
        case PartSetting::kBatteryGroups:
            return settings.batteryGroupIndex;
        case PartSetting::kNone:
            break;
    }
    return 0;
}

}  // namespace detail

inline PartSetting SettingOf(PanelPart part) {
    return detail::kPartRules[static_cast<std::size_t>(part)].setting;
}

// False when the setting holds a value outside its list (reachable only by a cast): such a
// value says nothing about its parts, and the decoders then leave their fields alone.
inline bool SettingKnown(PartSetting setting, const SessionSettings& settings) {
    const int value = detail::SettingValue(setting, settings);
    return value >= 0 && value < detail::kSettingValueCount[static_cast<std::size_t>(setting)];
}

// True when the settings say the panel has this part; never for an unknown setting value.
inline bool IsFitted(PanelPart part, const SessionSettings& settings) {
    const detail::PartRule& rule = detail::kPartRules[static_cast<std::size_t>(part)];
    if (!SettingKnown(rule.setting, settings)) {
        return false;
    }
    const int value = detail::SettingValue(rule.setting, settings);
    return ((rule.fittedValues >> value) & 1U) != 0;
}

}  // namespace lumacor
