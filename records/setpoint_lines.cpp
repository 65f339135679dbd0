/*
 * Turns recorded set point commands back into reference lines on the voltage axis. Recent frames
 * are read from the record, each is decoded into a set point and its volts, and the first frame
 * met for a set point decides its line. This relies on the frames arriving newest first.
 */
#include "records/setpoint_lines.h"

#include <array>

#include "history/command_frames.h"
#include "protocol/requests.h"
#include "windows/setpoint_range.h"
#include "windows/window_records.h"

namespace lumacor {

namespace {

// The newest entries looked through for the three set points.
constexpr int kFramesLooked = 200;
constexpr std::array<SetPoint, 3> kSetPoints{SetPoint::kControlBusVoltage,
                                             SetPoint::kEqualiseVoltage, SetPoint::kFloatVoltage};

// The set point and its volts a write frame carries, if it is one.
std::optional<std::pair<SetPoint, int>> SetpointOf(const QByteArray& frame) {
    // The length is checked first, so that the byte reads here and below stay inside the frame.
    if (frame.size() != static_cast<qsizetype>(std::tuple_size_v<RequestFrame>) ||
        static_cast<std::uint8_t>(frame[frame_offset::kFunction]) !=
            function_code::kWriteSetPoint) {
        return std::nullopt;
    }
    // Unsigned, so that a byte of 0x80 or more does not turn negative when widened.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(frame[at]); };
    const auto target = static_cast<std::uint16_t>(byte(frame_offset::kStartHigh) << 8 |
                                                   byte(frame_offset::kStartLow));
    for (SetPoint setPoint : kSetPoints) {
        if (SetPointRegister(setPoint) == target) {
            return std::pair{setPoint, byte(frame_offset::kValueLow) + kSetpointOffsetVolts};
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<ChartReference> SetpointReferences(const QSqlDatabase& db, qint64 beforeMs,
                                               std::optional<int> source) {
    std::vector<ChartReference> lines;
    // A set point whose last sending lies further back than kFramesLooked entries gets no line.
    const auto frames =
        history::NewestFrames(db, history::CommandKind::kSetPoint, beforeMs, source, kFramesLooked);
    if (!frames) {
        return lines;
    }
    std::array<bool, 3> found{};
    for (const history::RecordedFrame& sent : *frames) {
        const auto setPoint = SetpointOf(sent.frame);
        if (!setPoint) {
            continue;
        }
        // Indexed by the enum's value, not by the place in kSetPoints, so the three values must
        // lie in 0..2.
        const auto index = static_cast<std::size_t>(setPoint->first);
        // If 245 V was sent after 240 V, 245 is met first and the older 240 is passed over.
        if (!found[index]) {
            found[index] = true;
            lines.push_back({ChartAxis::kVolts, static_cast<double>(setPoint->second),
                             SetpointFrameText(setPoint->first, setPoint->second)});
        }
    }
    return lines;
}

}  // namespace lumacor
