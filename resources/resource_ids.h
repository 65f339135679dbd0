#pragma once

#include "panel/field_ids.h"

// Numbers of the dialogs, pictures, strings and controls. Plain constants, usable anywhere;
// the fields that show the panel's values and states are numbered in panel/field_ids.h.
namespace lumacor::ids {

// Dialog templates.
inline constexpr int kAboutDialog = 100;
inline constexpr int kMainDialog = 102;
inline constexpr int kSettingsDialog = 132;
inline constexpr int kSetpointDialog = 137;
inline constexpr int kRemoteControlDialog = 141;
inline constexpr int kBattery1Dialog = 144;
inline constexpr int kBattery2Dialog = 146;

// Strings, icon and pictures.
inline constexpr int kAboutMenuString = 101;
inline constexpr int kProgramIcon = 149;
inline constexpr int kSettingsPicture = 159;
inline constexpr int kSetpointPicture = 160;
inline constexpr int kRemoteControlPicture = 161;
inline constexpr int kBannerPicture = 162;

// System command of the About entry.
inline constexpr int kAboutCommand = 0x0010;
// System commands of the entries that open the trend and event log windows.
inline constexpr int kTrendsCommand = 0x0020;
inline constexpr int kEventLogCommand = 0x0040;  // 0x0030: the alarm sound entry

// Controls without an id of their own (labels, frames, pictures).
inline constexpr int kNoId = -1;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

inline constexpr int kMainSerialControl = 1025;
inline constexpr int kBattery1Button = 1052;
inline constexpr int kBattery2Button = 1053;
inline constexpr int kSettingsButton = 1009;
inline constexpr int kRemoteControlButton = 1007;
inline constexpr int kSetpointButton = 1008;

// Settings dialog.
inline constexpr int kBaudList = 1026;
inline constexpr int kAddressEdit = 1028;
inline constexpr int kAcSupplyList = 1050;
inline constexpr int kBatteryGroupList = 1051;
inline constexpr int kCellCountList = 1052;

// Sub-windows' serial control and refresh button.
inline constexpr int kSubWindowSerialControl = 1034;
inline constexpr int kRefreshButton = 1035;

// Battery windows: cell n's value field is base + n (n = 1..19).
inline constexpr int kBattery1CellBase = 1054;
inline constexpr int kBattery2CellBase = 1074;

// Set-point window.
inline constexpr int kControlBusVoltageEdit = 1039;
inline constexpr int kEqualiseVoltageEdit = 1040;
inline constexpr int kFloatVoltageEdit = 1041;

// Remote-control window.
inline constexpr int kBatteryList = 1046;
inline constexpr int kModuleList = 1047;
inline constexpr int kFloatRadio = 1048;
inline constexpr int kEqualiseRadio = 1049;
inline constexpr int kSwitchOnRadio = 1050;
inline constexpr int kSwitchOffRadio = 1051;

}  // namespace lumacor::ids
