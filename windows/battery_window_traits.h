#pragma once

#include "platform/dialog_template.h"
#include "protocol/requests.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"

namespace lumacor {

// What sets the two battery cell windows apart; everything else they do alike.
struct BatteryWindowTraits {
    // The dialog, which brings the caption, the size and whether there is a close box.
    const platform::DialogTemplate& (*dialogTemplate)();
    // Cell n's value field is control cellIdBase + n, n = 1..19.
    int cellIdBase;
    // Whose cells the request asks for, and with it the function code: 4 or 5.
    BatteryGroup group;
};

inline constexpr BatteryWindowTraits kBattery1Window = {
    &Battery1DialogTemplate,  // dialog 144, "第一组电池单体电压", 294 x 156, no close box
    ids::kBattery1CellBase,   // 1055..1073
    BatteryGroup::kGroup1,    // function 4
};

inline constexpr BatteryWindowTraits kBattery2Window = {
    &Battery2DialogTemplate,  // dialog 146, "第二组电池单体电压", 284 x 148, close box
    ids::kBattery2CellBase,   // 1075..1093
    BatteryGroup::kGroup2,    // function 5
};

}  // namespace lumacor
