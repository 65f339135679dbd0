/*
 * Turns a measurement reply into texts for the main window's fields. For each setting in turn,
 * fields of missing parts are emptied from a table sorted by control id, then fitted ones are
 * filled from the table in reply order.
 */
#include "panel/measurement_decoder.h"

#include <algorithm>
#include <array>

#include "protocol/requests.h"

namespace lumacor {

namespace {

// Emptied fields go out in control id order, which for section 2 differs from reply order.
constexpr std::array<MeasurementField, kMeasuredValueCount> kFieldsByControlId = [] {
    std::array<MeasurementField, kMeasuredValueCount> fields{};
    std::copy(MeasuredValues().begin(), MeasuredValues().end(), fields.begin());
    // Control ids are distinct, so the order is fully determined: section 2 comes out as reply
    // indexes 13, 12, 14, 15, 11.
    std::sort(fields.begin(), fields.end(),
              [](const MeasurementField& a, const MeasurementField& b) {
                  return a.controlId < b.controlId;
              });
    return fields;
}();

// AC fields first, then DC, then what every panel has.
constexpr std::array<PartSetting, 3> kSteps = {PartSetting::kAcSupply, PartSetting::kBatteryGroups,
                                               PartSetting::kNone};

}  // namespace

FieldTexts DecodeMeasurementReply(std::span<const std::uint8_t> reply,
                                  const SessionSettings& settings) {
    FieldTexts texts;
    if (reply.size() != kMeasurementReplyLength) {
        return texts;
    }
    texts.reserve(kMeasuredValueCount);
    for (PartSetting step : kSteps) {
        // IsFitted is also false for an unknown setting, so without this skip its fields would be
        // emptied instead of left alone.
        if (!SettingKnown(step, settings)) {
            continue;
        }
        for (const MeasurementField& field : kFieldsByControlId) {
            if (SettingOf(field.part) == step && !IsFitted(field.part, settings)) {
                texts.push_back({field.controlId, {}});
            }
        }
        for (const MeasurementField& field : MeasuredValues()) {
            if (SettingOf(field.part) == step && IsFitted(field.part, settings)) {
                texts.push_back({field.controlId, ValueText(field, RawValue(reply, field))});
            }
        }
    }
    return texts;
}

}  // namespace lumacor
