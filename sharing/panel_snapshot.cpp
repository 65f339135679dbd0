/*
 * Keeps the latest measurement and status replies with their arrival times, and hands out copies
 * of them. The frame's length decides which half a reply updates, so the two halves age
 * separately. Ages are worked out at reading, not stored.
 */
#include "sharing/panel_snapshot.h"

#include <algorithm>

#include "protocol/requests.h"

namespace lumacor::sharing {

namespace {

std::uint16_t AgeOf(const std::optional<PanelSnapshot::Clock::time_point>& at,
                    PanelSnapshot::Clock::time_point now) {
    if (!at) {
        return PanelView::kAgeUnknown;
    }
    // Fractions are cut off, so 1.9 s gives 1. A reply stamped after `now` gives 0, and 65535 s or
    // more gives kAgeUnknown.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(seconds, 0, PanelView::kAgeUnknown));
}

}  // namespace

void PanelSnapshot::OnIntactReply(std::span<const std::uint8_t> frame, Clock::time_point at) {
    if (frame.size() == kMeasurementReplyLength) {
        std::array<std::uint16_t, kMeasuredValueCount> registers{};
        for (std::size_t i = 0; i < registers.size(); ++i) {
            registers[i] = RawValue(frame, MeasuredValues()[i]);
        }
        // The frame is decoded before locking; values and time change under one lock, so a reader
        // cannot see new values with an old age.
        const std::lock_guard lock(mutex_);
        latest_.registers = registers;
        measurementAt_ = at;
    } else if (frame.size() == kStatusReplyLength) {
        std::array<std::uint8_t, kStateByteCount> bytes{};
        std::copy_n(frame.begin() + kStateByteOffset, bytes.size(), bytes.begin());
        const std::lock_guard lock(mutex_);
        latest_.stateBytes = bytes;
        statusAt_ = at;
    }
}

void PanelSnapshot::SetCommunicationLost(bool lost) {
    const std::lock_guard lock(mutex_);
    latest_.communicationLost = lost;
}

PanelView PanelSnapshot::ViewAt(Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    PanelView view = latest_;
    view.measurementAge = AgeOf(measurementAt_, now);
    view.statusAge = AgeOf(statusAt_, now);
    return view;
}

}  // namespace lumacor::sharing
