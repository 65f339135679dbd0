#pragma once

#include "platform/dialog_template.h"

// The program's dialog templates: every control of each window with its id, text, place in
// dialog units and style, in template order, which is also the order the focus travels in.
// The data lives for the whole run; the returned references and pointers never dangle.
namespace lumacor {

const platform::DialogTemplate& AboutDialogTemplate();          // dialog 100
const platform::DialogTemplate& MainDialogTemplate();           // dialog 102
const platform::DialogTemplate& SettingsDialogTemplate();       // dialog 132
const platform::DialogTemplate& SetpointDialogTemplate();       // dialog 137
const platform::DialogTemplate& RemoteControlDialogTemplate();  // dialog 141
const platform::DialogTemplate& Battery1DialogTemplate();       // dialog 144
const platform::DialogTemplate& Battery2DialogTemplate();       // dialog 146

// The template with this dialog number, or nullptr when the program has no such dialog.
const platform::DialogTemplate* FindDialogTemplate(int id);

}  // namespace lumacor
