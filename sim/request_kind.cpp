/*
 * Recognises requests by comparing their function, start and value fields with two small tables
 * and the remote-control ranges. ClassifyPanelRequest tries the reads first, then the set points,
 * then remote control; whatever passes none of them is unsupported. DescribePanelRequest goes
 * through the same lookups to word its log line, so the text for a write is chosen only after
 * classification has accepted its fields.
 */
#include "sim/request_kind.h"

#include <array>
#include <cstdio>

namespace lumacor {

namespace {

struct ReadShape {
    std::uint8_t function;
    std::uint16_t start;
    std::uint16_t quantity;
    PanelRequestKind kind;
    const char* name;
};

constexpr std::array kReadShapes{
    ReadShape{function_code::kReadMeasurements, 0x0000, kMeasurementQuantity,
              PanelRequestKind::kMeasurementRead, "measurement read"},
    ReadShape{function_code::kReadStatus, 0x0100, kStatusQuantity, PanelRequestKind::kStatusRead,
              "status read"},
    ReadShape{function_code::kReadCellsGroup1, 0x0000, kCellVoltageQuantity,
              PanelRequestKind::kCellsGroup1Read, "group 1 cell voltage read"},
    ReadShape{function_code::kReadCellsGroup2, 0x0000, kCellVoltageQuantity,
              PanelRequestKind::kCellsGroup2Read, "group 2 cell voltage read"},
};

struct SetPointName {
    SetPoint setPoint;
    const char* name;
};

constexpr std::array kSetPointNames{
    SetPointName{SetPoint::kControlBusVoltage, "control-bus output"},
    SetPointName{SetPoint::kEqualiseVoltage, "equalise charge"},
    SetPointName{SetPoint::kFloatVoltage, "float charge"},
};

// The pointer leads into the static table and stays valid after the call; null means that no row
// matches all three fields. The start alone would not do: three of the four rows start at 0x0000
// and differ by function.
const ReadShape* FindReadShape(const RequestFrame& frame) {
    for (const ReadShape& shape : kReadShapes) {
        if (frame[frame_offset::kFunction] == shape.function &&
            RequestStart(frame) == shape.start && RequestValue(frame) == shape.quantity) {
            return &shape;
        }
    }
    return nullptr;
}

const SetPointName* FindSetPoint(std::uint16_t reg) {
    for (const SetPointName& entry : kSetPointNames) {
        if (SetPointRegister(entry.setPoint) == reg) {
            return &entry;
        }
    }
    return nullptr;
}

// Target 0 is refused: 1 to 15 are single modules, and the two battery groups are the other
// targets accepted.
bool IsRemoteTarget(std::uint16_t target) {
    return (target >= 1 && target <= 15) || target == kBatteryGroup1Target ||
           target == kBatteryGroup2Target;
}

bool IsRemoteState(std::uint16_t state) {
    return state == kRemoteOn || state == kRemoteOff;
}

// At most 95 characters survive: snprintf cuts a longer text and still terminates it.
std::string Format(const char* format, auto... args) {
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

PanelRequestKind ClassifyPanelRequest(const RequestFrame& frame) {
    if (const ReadShape* shape = FindReadShape(frame)) {
        return shape->kind;
    }
    const std::uint8_t function = frame[frame_offset::kFunction];
    // Only the register decides here; the value is not checked against any range.
    if (function == function_code::kWriteSetPoint && FindSetPoint(RequestStart(frame))) {
        return PanelRequestKind::kSetPointWrite;
    }
    if (function == function_code::kRemoteControl && IsRemoteTarget(RequestStart(frame)) &&
        IsRemoteState(RequestValue(frame))) {
        return PanelRequestKind::kRemoteControlWrite;
    }
    return PanelRequestKind::kUnsupported;
}

bool IsPanelRead(PanelRequestKind kind) {
    return kind == PanelRequestKind::kMeasurementRead || kind == PanelRequestKind::kStatusRead ||
           kind == PanelRequestKind::kCellsGroup1Read || kind == PanelRequestKind::kCellsGroup2Read;
}

std::string DescribePanelRequest(const RequestFrame& frame) {
    if (const ReadShape* shape = FindReadShape(frame)) {
        return shape->name;
    }
    const std::uint16_t start = RequestStart(frame);
    const std::uint16_t value = RequestValue(frame);
    switch (ClassifyPanelRequest(frame)) {
        case PanelRequestKind::kSetPointWrite:
            // The lookup cannot give null here, because this kind is returned only after the same
            // register was found. A value of 87 is logged as 87 + 155 = 242 V.
            return Format("set point %s %d V", FindSetPoint(start)->name, value + 155);
        case PanelRequestKind::kRemoteControlWrite:
            // Classification has already refused 0 and unknown targets, so a start up to 15 is a
            // module number.
            if (start <= 15) {
                return Format("module %d %s", start, value == kRemoteOn ? "on" : "off");
            }
            return Format("battery group %d %s", start == kBatteryGroup1Target ? 1 : 2,
                          value == kRemoteEqualise ? "equalise charge" : "float charge");
        default:
            return Format("unsupported request (function 0x%02X, start 0x%04X, value 0x%04X)",
                          frame[frame_offset::kFunction], start, value);
    }
}

}  // namespace lumacor
