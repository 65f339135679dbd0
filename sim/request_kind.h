#pragma once

#include <cstdint>
#include <string>

#include "protocol/requests.h"

namespace lumacor {

// What the monitoring unit makes of an intact request. A read is understood only with the start
// and quantity of one of the requests the monitor sends (protocol/requests.h); anything else
// is unsupported and left unanswered.
enum class PanelRequestKind {
    kMeasurementRead,
    kStatusRead,
    kCellsGroup1Read,
    kCellsGroup2Read,
    kSetPointWrite,
    kRemoteControlWrite,
    kUnsupported,
};

inline std::uint16_t RequestStart(const RequestFrame& frame) {
    return static_cast<std::uint16_t>(frame[frame_offset::kStartHigh] << 8 |
                                      frame[frame_offset::kStartLow]);
}

inline std::uint16_t RequestValue(const RequestFrame& frame) {
    return static_cast<std::uint16_t>(frame[frame_offset::kValueHigh] << 8 |
                                      frame[frame_offset::kValueLow]);
}

PanelRequestKind ClassifyPanelRequest(const RequestFrame& frame);

bool IsPanelRead(PanelRequestKind kind);

// One line for a log: "measurement read", "module 3 off", "set point float charge 242 V" ...
std::string DescribePanelRequest(const RequestFrame& frame);

}  // namespace lumacor
