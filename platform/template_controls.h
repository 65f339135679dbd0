#pragma once

#include <QString>

#include "platform/dialog_template.h"
#include "platform/dialog_units.h"

class QButtonGroup;
class QWidget;

namespace lumacor::platform {

// State carried from one control to the next while a template's controls are made.
struct ControlBuild {
    QWidget* dialog;
    DialogUnits units;
    QButtonGroup* radioGroup = nullptr;  // the radio group that later radio buttons join
};

// Makes the widget of one control as a child of build.dialog, at its converted geometry, with
// its text, styles and focus policy; nullptr for a control without appearance (the serial
// control). Radio buttons join build.radioGroup; a control that starts a group ends it.
QWidget* CreateControl(const ControlTemplate& control, ControlBuild& build);

// Whether a control of this kind takes the focus (and so has a place in the tab order).
bool TakesFocus(ControlKind kind);

// A caption with the framework's mnemonic markers removed: "&&" is one '&', a lone '&' goes.
QString StripMnemonics(const QString& text);
// Whether a caption marks a mnemonic character.
bool HasMnemonic(const QString& text);

}  // namespace lumacor::platform
