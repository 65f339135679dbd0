#pragma once

// The fields of the main window that show the panel's values, states and alarms: the decoders
// name the field each value is written to by these numbers, and the main window's template
// places a field under each.
namespace lumacor::ids {

// Main window: AC area.
inline constexpr int kAcLine1State = 1096;
inline constexpr int kAcLine2State = 1095;
inline constexpr int kAcLine1StateLabel = 1099;
inline constexpr int kAcLine2StateLabel = 1098;
inline constexpr int kLine1PhaseA = 1000;
inline constexpr int kLine1PhaseB = 1001;
inline constexpr int kLine1PhaseC = 1003;
inline constexpr int kLine2PhaseA = 1004;
inline constexpr int kLine2PhaseB = 1005;
inline constexpr int kLine2PhaseC = 1006;
// Main window: DC section 1.
inline constexpr int kSection1ClosingBusVoltage = 1010;
inline constexpr int kSection1ControlBusVoltage = 1011;
inline constexpr int kSection1BatteryVoltage = 1012;
inline constexpr int kSection1ControlBusCurrent = 1013;
inline constexpr int kSection1BatteryCurrent = 1014;
inline constexpr int kSection1ChargeState = 1109;
// Main window: DC section 2.
inline constexpr int kSection2ClosingBusVoltage = 1015;
inline constexpr int kSection2ControlBusVoltage = 1016;
inline constexpr int kSection2BatteryVoltage = 1017;
inline constexpr int kSection2ControlBusCurrent = 1018;
inline constexpr int kSection2BatteryCurrent = 1019;
inline constexpr int kSection2ChargeState = 1108;
// Main window: the rest.
inline constexpr int kAlarmList = 1106;
inline constexpr int kAmbientTemperature = 1020;

}  // namespace lumacor::ids
