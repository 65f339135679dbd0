/*
 * Holds the simulated panel's state and turns request frames into reply bytes or state changes.
 * Serve() classifies a request: a measurement read first moves the values one step and then
 * encodes them, the other reads encode the state as it stands, and writes change set points, the
 * charge mode or module bits. Set points and charge mode act only as targets that later steps
 * approach. The flags live in one array of status bytes addressed by reply offset, so a status
 * reply just copies it. Random draws share one generator, so adding or reordering a draw changes
 * what a given seed produces.
 */
#include "sim/panel_model.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/crc.h"
#include "sim/request_kind.h"

namespace lumacor {

namespace {

constexpr int kNominalAcVoltage = 220;
constexpr int kAcSpread = 3;
constexpr int kBusSpread = 1;
constexpr int kFloatCurrentTenths = 8;
constexpr int kEqualiseCurrentTenths = 60;
// Wider than the float current itself, so on float charge the current can wander between -0.4 A
// and 2.0 A and become negative.
constexpr int kBatteryCurrentSpread = 12;
constexpr int kControlBusCurrentTenths = 80;
constexpr int kControlBusCurrentSpread = 8;
constexpr int kNominalTemperature = 25;
constexpr int kTemperatureSpread = 3;
constexpr int kNominalCellsPerGroup = 18;
constexpr int kCellSpread = 2;
// A set point write carries the volts less this offset: a value of 87 sets 242 V.
constexpr int kSetPointOffsetVolts = 155;

// Alarms the occasional-alarm mode raises: ones the operator sees whatever the panel's layout
// (feeder breaker K5 tripped, communication fault, fuse No. 1 blown).
struct AlarmBit {
    std::size_t offset;
    std::uint8_t mask;
};
// Offsets count from the start of the reply frame, as SetStatusBit() expects, so offset 5 is the
// third state byte.
constexpr std::array kOccasionalAlarms{AlarmBit{5, 0x08}, AlarmBit{4, 0x40}, AlarmBit{9, 0x20}};

constexpr std::array kSetPoints{SetPoint::kControlBusVoltage, SetPoint::kEqualiseVoltage,
                                SetPoint::kFloatVoltage};

std::size_t GroupIndex(BatteryGroup group) {
    return group == BatteryGroup::kGroup1 ? 0 : 1;
}

// Sign and magnitude, top bit = sign, as the unit sends signed values.
std::uint16_t SignAndMagnitude(std::int16_t value) {
    // Widened to int first because -32768 has no positive counterpart in 16 bits; its magnitude is
    // then capped at 0x7FFF. For example, -4 becomes 0x8004.
    const int magnitude = std::min(std::abs(static_cast<int>(value)), 0x7FFF);
    return static_cast<std::uint16_t>(value < 0 ? 0x8000 | magnitude : magnitude);
}

// Builds one reply: the constructor writes the header, the caller adds exactly as many payload
// bytes as the quantity announces, and Finish() closes the frame. Nothing here compares the two
// counts.
class ReplyWriter {
  public:
    ReplyWriter(std::uint8_t address, std::uint8_t function, std::size_t quantity) {
        bytes_.reserve(ReplyLengthForQuantity(quantity));
        bytes_ = {address, function, static_cast<std::uint8_t>(quantity)};
    }
    void Byte(std::uint8_t value) { bytes_.push_back(value); }
    // Words go out high byte first.
    void Word(std::uint16_t value) {
        Byte(static_cast<std::uint8_t>(value >> 8));
        Byte(static_cast<std::uint8_t>(value & 0xFF));
    }
    // Makes room for the two CRC bytes before computing it. The buffer is moved out, so a writer
    // serves for one reply only.
    std::vector<std::uint8_t> Finish() {
        bytes_.resize(bytes_.size() + 2);
        SetFrameCrc(bytes_);
        return std::move(bytes_);
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

struct BitPlace {
    std::size_t offset;
    std::uint8_t mask;
};

// Modules run from the lowest bit up, eight to a byte: module 9 with base 13 is offset 14, mask
// 0x01. The range check lets the accessors below accept any number.
std::optional<BitPlace> ModuleBit(std::size_t base, int module) {
    if (module < 1 || module > kModuleCount) {
        return std::nullopt;
    }
    const int index = module - 1;
    return BitPlace{base + static_cast<std::size_t>(index / 8),
                    static_cast<std::uint8_t>(1u << (index % 8))};
}

}  // namespace

// The set points have their initial values before this body runs, so the voltages can start from
// them. The closing step already draws from the generator, so the values have moved once before
// the first read.
PanelModel::PanelModel(std::uint64_t seed) : random_(seed) {
    measurements_.acLine1.fill(kNominalAcVoltage);
    measurements_.acLine2.fill(kNominalAcVoltage);
    for (DcSectionValues& section : measurements_.sections) {
        section.controlBusVoltage =
            static_cast<std::uint16_t>(SetPointVolts(SetPoint::kControlBusVoltage));
        section.batteryVoltage = static_cast<std::uint16_t>(SetPointVolts(SetPoint::kFloatVoltage));
        section.closingBusVoltage = section.batteryVoltage;
        section.batteryCurrentTenths = kFloatCurrentTenths;
        section.controlBusCurrentTenths = kControlBusCurrentTenths;
    }
    measurements_.temperature = kNominalTemperature;
    for (auto& cells : cells_) {
        cells.fill(static_cast<std::uint8_t>(SetPointVolts(SetPoint::kFloatVoltage) * 10 /
                                             kNominalCellsPerGroup));
    }
    for (int module = 1; module <= 4; ++module) {
        SetModuleListed(module, true);
        SetModuleOn(module, module <= 3);
    }
    SetAcLineWorking(1, true);
    Advance();
}

// The address is not checked here, only echoed in the reply, so the caller has to pick out
// requests for this unit. Writes and unsupported requests both return nothing and can't be told
// apart by the result.
std::optional<std::vector<std::uint8_t>> PanelModel::Serve(const RequestFrame& request) {
    const std::uint8_t address = request[frame_offset::kAddress];
    switch (ClassifyPanelRequest(request)) {
        case PanelRequestKind::kMeasurementRead:
            // Has to come before the reply is built, so that the reply shows the new step. Status
            // and cell reads don't advance, so they repeat the same values until the next
            // measurement read.
            Advance();
            return MeasurementReply(address);
        case PanelRequestKind::kStatusRead:
            return StatusReply(address);
        case PanelRequestKind::kCellsGroup1Read:
            return CellVoltageReply(address, BatteryGroup::kGroup1);
        case PanelRequestKind::kCellsGroup2Read:
            return CellVoltageReply(address, BatteryGroup::kGroup2);
        case PanelRequestKind::kSetPointWrite:
            ApplySetPointWrite(request);
            break;
        case PanelRequestKind::kRemoteControlWrite:
            ApplyRemoteControl(request);
            break;
        case PanelRequestKind::kUnsupported:
            break;
    }
    return std::nullopt;
}

// A register that matches no set point leaves everything unchanged.
void PanelModel::ApplySetPointWrite(const RequestFrame& request) {
    for (const SetPoint setPoint : kSetPoints) {
        if (SetPointRegister(setPoint) == RequestStart(request)) {
            SetSetPointVolts(setPoint, RequestValue(request) + kSetPointOffsetVolts);
        }
    }
}

void PanelModel::ApplyRemoteControl(const RequestFrame& request) {
    const std::uint16_t target = RequestStart(request);
    // Any value other than kRemoteOn counts as off.
    const bool on = RequestValue(request) == kRemoteOn;
    if (target == kBatteryGroup1Target || target == kBatteryGroup2Target) {
        SetEqualising(
            target == kBatteryGroup1Target ? BatteryGroup::kGroup1 : BatteryGroup::kGroup2, on);
        return;
    }
    // A target that is no battery group is used directly as the module number; one out of range is
    // dropped by ModuleBit().
    SetModuleOn(target, on);
}

// The order of the words is the layout of the reply. There are 3 + 3 + 2 x 5 + 1 = 17 words, 34
// bytes, which kMeasurementQuantity has to match.
std::vector<std::uint8_t> PanelModel::MeasurementReply(std::uint8_t address) const {
    ReplyWriter reply(address, function_code::kReadMeasurements, kMeasurementQuantity);
    for (const std::uint16_t volts : measurements_.acLine1) {
        reply.Word(volts);
    }
    for (const std::uint16_t volts : measurements_.acLine2) {
        reply.Word(volts);
    }
    for (const DcSectionValues& section : measurements_.sections) {
        reply.Word(SignAndMagnitude(section.batteryCurrentTenths));
        reply.Word(section.controlBusVoltage);
        reply.Word(section.closingBusVoltage);
        reply.Word(section.batteryVoltage);
        reply.Word(section.controlBusCurrentTenths);
    }
    reply.Word(measurements_.temperature);
    return reply.Finish();
}

std::vector<std::uint8_t> PanelModel::StatusReply(std::uint8_t address) const {
    ReplyWriter reply(address, function_code::kReadStatus, kStatusQuantity);
    for (const std::uint8_t byte : state_) {
        reply.Byte(byte);
    }
    return reply.Finish();
}

std::vector<std::uint8_t> PanelModel::CellVoltageReply(std::uint8_t address,
                                                       BatteryGroup group) const {
    const std::uint8_t function = group == BatteryGroup::kGroup1 ? function_code::kReadCellsGroup1
                                                                 : function_code::kReadCellsGroup2;
    ReplyWriter reply(address, function, kCellVoltageQuantity);
    for (const std::uint8_t tenths : Cells(group)) {
        reply.Byte(tenths);
    }
    return reply.Finish();
}

// Beyond the spread the value closes a quarter of the distance, at least 1, without a random draw;
// within it, it wanders by at most 1 and is held inside the band. From 242 towards 255 with spread
// 1 it goes 245, 247, 249, 250 and so on to 254. Since approaching skips the draw, a write also
// shifts the random sequence that follows.
int PanelModel::Drift(int value, int target, int spread) {
    const int distance = target - value;
    if (std::abs(distance) > spread) {
        const int step = std::max(1, std::abs(distance) / 4);
        return value + (distance > 0 ? step : -step);
    }
    return std::clamp(value + random_.Between(-1, 1), target - spread, target + spread);
}

void PanelModel::Advance() {
    for (auto* line : {&measurements_.acLine1, &measurements_.acLine2}) {
        for (std::uint16_t& volts : *line) {
            volts = static_cast<std::uint16_t>(Drift(volts, kNominalAcVoltage, kAcSpread));
        }
    }
    // The section goes first because the cells follow its new battery voltage.
    for (std::size_t index = 0; index < measurements_.sections.size(); ++index) {
        AdvanceSection(index);
        AdvanceCells(index);
    }
    if (random_.Chance(0.2)) {
        measurements_.temperature = static_cast<std::uint16_t>(
            Drift(measurements_.temperature, kNominalTemperature, kTemperatureSpread));
    }
    AdvanceAlarms();
}

void PanelModel::AdvanceSection(std::size_t index) {
    const bool equalise = Equalising(index == 0 ? BatteryGroup::kGroup1 : BatteryGroup::kGroup2);
    DcSectionValues& section = measurements_.sections[index];
    const int batteryTarget =
        SetPointVolts(equalise ? SetPoint::kEqualiseVoltage : SetPoint::kFloatVoltage);
    section.batteryVoltage =
        static_cast<std::uint16_t>(Drift(section.batteryVoltage, batteryTarget, kBusSpread));
    // Derived from the battery voltage just updated: equal to it or one volt above.
    section.closingBusVoltage =
        static_cast<std::uint16_t>(section.batteryVoltage + random_.Between(0, 1));
    section.controlBusVoltage = static_cast<std::uint16_t>(
        Drift(section.controlBusVoltage, SetPointVolts(SetPoint::kControlBusVoltage), kBusSpread));
    // After a switch from float to equalising, 8 tenths climbs through 21, 30 and 37 towards 60.
    section.batteryCurrentTenths = static_cast<std::int16_t>(
        Drift(section.batteryCurrentTenths, equalise ? kEqualiseCurrentTenths : kFloatCurrentTenths,
              kBatteryCurrentSpread));
    section.controlBusCurrentTenths = static_cast<std::uint16_t>(
        Drift(section.controlBusCurrentTenths, kControlBusCurrentTenths, kControlBusCurrentSpread));
}

void PanelModel::AdvanceCells(std::size_t index) {
    // Volts become tenths per cell: 242 V gives 2420 / 18 = 134, or 13.4 V.
    const int target = measurements_.sections[index].batteryVoltage * 10 / kNominalCellsPerGroup;
    for (std::uint8_t& tenths : cells_[index]) {
        // Clamped before narrowing, since a battery voltage of 460 V or more would push the target
        // past what a byte holds.
        tenths = static_cast<std::uint8_t>(std::clamp(Drift(tenths, target, kCellSpread), 0, 255));
    }
}

// activeAlarm_ is an index into kOccasionalAlarms, or -1 for none, so at most one such alarm is up
// at a time. An alarm raised in one step can be cleared in the next at the earliest.
void PanelModel::AdvanceAlarms() {
    if (!occasionalAlarms_) {
        return;
    }
    if (activeAlarm_ < 0 && random_.Chance(0.05)) {
        activeAlarm_ = random_.Between(0, static_cast<int>(kOccasionalAlarms.size()) - 1);
        const AlarmBit& alarm = kOccasionalAlarms[static_cast<std::size_t>(activeAlarm_)];
        SetStatusBit(alarm.offset, alarm.mask, true);
    } else if (activeAlarm_ >= 0 && random_.Chance(0.25)) {
        const AlarmBit& alarm = kOccasionalAlarms[static_cast<std::size_t>(activeAlarm_)];
        SetStatusBit(alarm.offset, alarm.mask, false);
        activeAlarm_ = -1;
    }
}

std::array<std::uint8_t, kCellsPerReply>& PanelModel::Cells(BatteryGroup group) {
    return cells_[GroupIndex(group)];
}

const std::array<std::uint8_t, kCellsPerReply>& PanelModel::Cells(BatteryGroup group) const {
    return cells_[GroupIndex(group)];
}

bool PanelModel::StatusBit(std::size_t offset, std::uint8_t mask) const {
    // An offset below 3 wraps to a huge index, which is harmless because the offset is tested
    // before the array is read. Offsets outside the state bytes read as false.
    const std::size_t index = offset - status_bits::kFirstStateOffset;
    return offset >= status_bits::kFirstStateOffset && index < state_.size() &&
           (state_[index] & mask) != 0;
}

// Writes outside the state bytes are dropped, so the reply's header and CRC can't be reached from
// here.
void PanelModel::SetStatusBit(std::size_t offset, std::uint8_t mask, bool set) {
    const std::size_t index = offset - status_bits::kFirstStateOffset;
    if (offset < status_bits::kFirstStateOffset || index >= state_.size()) {
        return;
    }
    state_[index] = static_cast<std::uint8_t>(set ? state_[index] | mask : state_[index] & ~mask);
}

// A number outside the module range reads as false, as in the two queries below.
bool PanelModel::ModuleListed(int module) const {
    const auto bit = ModuleBit(status_bits::kModulesListed, module);
    return bit && StatusBit(bit->offset, bit->mask);
}

bool PanelModel::ModuleOn(int module) const {
    const auto bit = ModuleBit(status_bits::kModulesOn, module);
    return bit && StatusBit(bit->offset, bit->mask);
}

bool PanelModel::ModuleFault(int module) const {
    const auto bit = ModuleBit(status_bits::kModulesFault, module);
    return bit && StatusBit(bit->offset, bit->mask);
}

void PanelModel::SetModuleListed(int module, bool listed) {
    if (const auto bit = ModuleBit(status_bits::kModulesListed, module)) {
        SetStatusBit(bit->offset, bit->mask, listed);
    }
}

// Independent of the listed bit: a module can be switched on without being listed.
void PanelModel::SetModuleOn(int module, bool on) {
    if (const auto bit = ModuleBit(status_bits::kModulesOn, module)) {
        SetStatusBit(bit->offset, bit->mask, on);
    }
}

void PanelModel::SetModuleFault(int module, bool fault) {
    if (const auto bit = ModuleBit(status_bits::kModulesFault, module)) {
        SetStatusBit(bit->offset, bit->mask, fault);
    }
}

// The status bit is itself the charge mode. AdvanceSection() reads it back, so the status reply
// and the simulated charging can't disagree.
bool PanelModel::Equalising(BatteryGroup group) const {
    return StatusBit(status_bits::kLinesAndCharge, group == BatteryGroup::kGroup1
                                                       ? status_bits::kGroup1Equalise
                                                       : status_bits::kGroup2Equalise);
}

void PanelModel::SetEqualising(BatteryGroup group, bool equalise) {
    SetStatusBit(status_bits::kLinesAndCharge,
                 group == BatteryGroup::kGroup1 ? status_bits::kGroup1Equalise
                                                : status_bits::kGroup2Equalise,
                 equalise);
}

bool PanelModel::AcLineWorking(int line) const {
    return StatusBit(status_bits::kLinesAndCharge,
                     line == 1 ? status_bits::kAcLine1Working : status_bits::kAcLine2Working);
}

// Each line has its own bit, so setting one working doesn't put the other on standby; other line
// numbers are ignored.
void PanelModel::SetAcLineWorking(int line, bool working) {
    if (line == 1 || line == 2) {
        SetStatusBit(status_bits::kLinesAndCharge,
                     line == 1 ? status_bits::kAcLine1Working : status_bits::kAcLine2Working,
                     working);
    }
}

// Indexed by the enumerator's value, so the order of SetPoint has to match the initial values of
// setPointVolts_.
int PanelModel::SetPointVolts(SetPoint setPoint) const {
    return setPointVolts_[static_cast<std::size_t>(setPoint)];
}

// Measured voltages don't jump: the new value is first used as a target by the next Advance().
void PanelModel::SetSetPointVolts(SetPoint setPoint, int volts) {
    setPointVolts_[static_cast<std::size_t>(setPoint)] = volts;
}

}  // namespace lumacor
