#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/requests.h"
#include "sim/sim_random.h"

namespace lumacor {

// One DC section (battery group with its buses), in the units the measurement reply carries.
struct DcSectionValues {
    std::int16_t batteryCurrentTenths = 0;  // A x 10; positive while charging, negative discharging
    std::uint16_t controlBusVoltage = 0;    // V
    std::uint16_t closingBusVoltage = 0;    // V
    std::uint16_t batteryVoltage = 0;       // V
    std::uint16_t controlBusCurrentTenths = 0;  // A x 10
};

struct PanelMeasurements {
    std::array<std::uint16_t, 3> acLine1{};  // phases A, B, C in whole volts
    std::array<std::uint16_t, 3> acLine2{};
    std::array<DcSectionValues, 2> sections{};
    std::uint16_t temperature = 0;  // degrees
};

// Offsets and masks of the status reply's state bits, as a frame offset (0 = first byte).
namespace status_bits {
inline constexpr std::size_t kFirstStateOffset = 3;
inline constexpr std::size_t kStateByteCount = 16;
inline constexpr std::size_t kModulesListed = 11;  // modules 1..8; +1 holds 9..15
inline constexpr std::size_t kModulesOn = 13;
inline constexpr std::size_t kModulesFault = 15;
inline constexpr std::size_t kLinesAndCharge = 17;
inline constexpr std::uint8_t kAcLine1Working = 0x01;
inline constexpr std::uint8_t kAcLine2Working = 0x02;
inline constexpr std::uint8_t kGroup1Equalise = 0x04;
inline constexpr std::uint8_t kGroup2Equalise = 0x08;
}  // namespace status_bits

inline constexpr std::size_t kCellsPerReply = 19;

// The panel behind the monitoring unit: measured values, cell voltages, state bits and set
// points, and the replies built from them. Values start near their nominal levels and drift a
// little at every measurement read, always the same way for the same seed; set points and the
// charge mode pull the bus and battery voltages towards them over a few reads.
//
// Initial state: AC lines near 220 V with line 1 working, both groups on float charge, modules
// 1 to 4 listed with 1 to 3 on, no alarm. Not thread-safe; PanelSimulator guards its copy.
class PanelModel {
  public:
    explicit PanelModel(std::uint64_t seed = 1);

    // Answers one request meant for this unit: a read gets its reply (header = the request's
    // address and function and the byte count; good CRC); a write changes the state and gets
    // nothing; an unsupported request changes nothing and gets nothing.
    std::optional<std::vector<std::uint8_t>> Serve(const RequestFrame& request);

    std::vector<std::uint8_t> MeasurementReply(std::uint8_t address) const;
    std::vector<std::uint8_t> StatusReply(std::uint8_t address) const;
    std::vector<std::uint8_t> CellVoltageReply(std::uint8_t address, BatteryGroup group) const;

    // One step of slow drift; Serve() takes one at every measurement read.
    void Advance();

    PanelMeasurements& Measurements() { return measurements_; }
    const PanelMeasurements& Measurements() const { return measurements_; }
    // Cell voltages in tenths of a volt, cells 1..19.
    std::array<std::uint8_t, kCellsPerReply>& Cells(BatteryGroup group);
    const std::array<std::uint8_t, kCellsPerReply>& Cells(BatteryGroup group) const;

    // Any state bit, by its status reply offset (3..18) and mask.
    bool StatusBit(std::size_t offset, std::uint8_t mask) const;
    void SetStatusBit(std::size_t offset, std::uint8_t mask, bool set);

    // Modules 1..15.
    bool ModuleListed(int module) const;
    bool ModuleOn(int module) const;
    bool ModuleFault(int module) const;
    void SetModuleListed(int module, bool listed);
    void SetModuleOn(int module, bool on);
    void SetModuleFault(int module, bool fault);

    bool Equalising(BatteryGroup group) const;
    void SetEqualising(BatteryGroup group, bool equalise);
    // Lines 1 and 2; a line that is not working is on standby.
    bool AcLineWorking(int line) const;
    void SetAcLineWorking(int line, bool working);

    int SetPointVolts(SetPoint setPoint) const;
    void SetSetPointVolts(SetPoint setPoint, int volts);

    // When on, Advance() now and then raises one alarm for a while and clears it again.
    void SetOccasionalAlarms(bool on) { occasionalAlarms_ = on; }
    bool OccasionalAlarms() const { return occasionalAlarms_; }

  private:
    void ApplySetPointWrite(const RequestFrame& request);
    void ApplyRemoteControl(const RequestFrame& request);
    void AdvanceSection(std::size_t index);
    void AdvanceCells(std::size_t index);
    void AdvanceAlarms();
    int Drift(int value, int target, int spread);

    SimRandom random_;
    PanelMeasurements measurements_;
    std::array<std::array<std::uint8_t, kCellsPerReply>, 2> cells_{};
    std::array<std::uint8_t, status_bits::kStateByteCount> state_{};
    std::array<int, 3> setPointVolts_{230, 255, 242};
    bool occasionalAlarms_ = false;
    int activeAlarm_ = -1;
};

}  // namespace lumacor
