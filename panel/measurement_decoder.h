#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "panel/measured_values.h"
#include "panel/session_settings.h"
#include "protocol/field_text.h"

namespace lumacor {

// One value of the measurement reply as the decoder writes it (panel/measured_values.h).
using MeasurementField = MeasuredValue;

// The seventeen values, in the order they stand in the reply.
inline std::span<const MeasurementField> MeasurementFieldTable() {
    return MeasuredValues();
}

// The display texts one intact 39-byte measurement reply gives under the current settings, in
// the order they are written: first the AC fields, then the DC fields, then the temperature;
// within each, the fields of parts the panel lacks are emptied (in control id order) before the
// fitted ones are set (in reply order). A setting outside its list leaves its fields out, and so
// does every field for a span that is not 39 bytes long.
FieldTexts DecodeMeasurementReply(std::span<const std::uint8_t> reply,
                                  const SessionSettings& settings);

}  // namespace lumacor
