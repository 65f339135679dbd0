#include "panel/measurement_decoder.h"

#include <algorithm>
#include <array>

#include "protocol/requests.h"
#include "panel/field_ids.h"

namespace lumacor {

namespace {

using Enc = ValueEncoding;
using Part = PanelPart;

constexpr std::array<MeasurementField, 17> kFields = {{
    {3, ids::kLine1PhaseA, Enc::kWhole, Part::kAcLine1},
    {5, ids::kLine1PhaseB, Enc::kWhole, Part::kAcLine1},
    {7, ids::kLine1PhaseC, Enc::kWhole, Part::kAcLine1},
    {9, ids::kLine2PhaseA, Enc::kWhole, Part::kAcLine2},
    {11, ids::kLine2PhaseB, Enc::kWhole, Part::kAcLine2},
    {13, ids::kLine2PhaseC, Enc::kWhole, Part::kAcLine2},
    // Each DC section sends battery current, control-bus voltage, closing-bus voltage,
    // battery voltage, control-bus current: not the order of the fields on the screen.
    {15, ids::kSection1BatteryCurrent, Enc::kSignedTenths, Part::kSection1},
    {17, ids::kSection1ControlBusVoltage, Enc::kWhole, Part::kSection1},
    {19, ids::kSection1ClosingBusVoltage, Enc::kWhole, Part::kSection1},
    {21, ids::kSection1BatteryVoltage, Enc::kWhole, Part::kSection1},
    {23, ids::kSection1ControlBusCurrent, Enc::kTenths, Part::kSection1},
    {25, ids::kSection2BatteryCurrent, Enc::kSignedTenths, Part::kSection2},
    {27, ids::kSection2ControlBusVoltage, Enc::kWhole, Part::kSection2},
    {29, ids::kSection2ClosingBusVoltage, Enc::kWhole, Part::kSection2},
    {31, ids::kSection2BatteryVoltage, Enc::kWhole, Part::kSection2},
    {33, ids::kSection2ControlBusCurrent, Enc::kTenths, Part::kSection2},
    {35, ids::kAmbientTemperature, Enc::kWhole, Part::kAlways},
}};

// Emptied fields go out in control id order, which for section 2 differs from reply order.
constexpr std::array<MeasurementField, 17> kFieldsByControlId = [] {
    auto fields = kFields;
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

std::span<const MeasurementField> MeasurementFieldTable() {
    return kFields;
}

FieldTexts DecodeMeasurementReply(std::span<const std::uint8_t> reply,
                                  const SessionSettings& settings) {
    FieldTexts texts;
    if (reply.size() != kMeasurementReplyLength) {
        return texts;
    }
    texts.reserve(kFields.size());
    for (PartSetting step : kSteps) {
        if (!SettingKnown(step, settings)) {
            continue;
        }
        for (const MeasurementField& field : kFieldsByControlId) {
            if (SettingOf(field.part) == step && !IsFitted(field.part, settings)) {
                texts.push_back({field.controlId, {}});
            }
        }
        for (const MeasurementField& field : kFields) {
            if (SettingOf(field.part) == step && IsFitted(field.part, settings)) {
                texts.push_back({field.controlId, FormatValue(field.encoding, reply[field.offset],
                                                              reply[field.offset + 1])});
            }
        }
    }
    return texts;
}

}  // namespace lumacor
