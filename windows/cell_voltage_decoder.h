#pragma once

#include <cstdint>
#include <span>

#include "protocol/field_text.h"

namespace lumacor {

// The cell texts one intact 24-byte cell-voltage reply gives: cell n (byte 2 + n, tenths of a
// volt, "%.1f") goes to control firstCellControlId + n - 1. Cells 1..16 always; cells 17, 18, 19
// as the cell-count index says (0: 17 cells, 1: 18, 2: 19; any other value: none of them).
// Cells not set are not listed, so their fields keep their text. A span that is not 24 bytes
// long writes nothing.
FieldTexts DecodeCellVoltageReply(std::span<const std::uint8_t> reply, int cellCountIndex,
                                  int firstCellControlId);

}  // namespace lumacor
