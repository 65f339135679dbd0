#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "panel/panel_parts.h"
#include "panel/session_settings.h"
#include "protocol/field_text.h"

namespace lumacor {

// A state field of the main window: one bit of the status reply shown as one of two texts.
struct StateField {
    int controlId;
    std::size_t offset;
    std::uint8_t mask;
    std::string_view setText;
    std::string_view clearText;
    PanelPart part;  // a field of a part the panel lacks is neither set nor emptied
};

// AC line 1, AC line 2, section 1 charging, section 2 charging, in the order they are written.
std::span<const StateField> StateFieldTable();

inline constexpr std::string_view kLineEnd = "\r\n";

// The display texts one intact 21-byte status reply gives under the current settings: the state
// fields of the fitted parts, then the alarm list (always written, rebuilt from nothing): one
// line per active alarm, then for each listed module a line break and its state text, then a
// final line break. A span that is not 21 bytes long writes nothing.
FieldTexts DecodeStatusReply(std::span<const std::uint8_t> reply, const SessionSettings& settings);

}  // namespace lumacor
