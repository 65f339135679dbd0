#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "panel/session_settings.h"
#include "history/history_records.h"

// The events of the record, derived from two consecutive intact status replies: alarms raised
// and cleared (their texts as the alarm list shows them), modules switching on, off or to a
// fault, and the AC line and charge states changing. Pure: bytes and settings in, events out.
namespace lumacor {

struct PanelEvent {
    history::EventKind kind;
    std::string detail;  // UTF-8, as the event log shows it

    bool operator==(const PanelEvent&) const = default;
};

// `previous` is the status reply before `current`, or empty for the first one since the
// start: then the alarms already active are raised (the record has not seen them yet), and
// the states, which only change, give nothing. Both replies are read under the same (current)
// settings, so that a change of settings never reads as a change of the panel. A `current`
// that is not a whole status reply gives nothing.
std::vector<PanelEvent> StatusChangeEvents(std::span<const std::uint8_t> previous,
                                           std::span<const std::uint8_t> current,
                                           const SessionSettings& settings);

}  // namespace lumacor
