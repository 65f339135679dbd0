#pragma once

#include <QIcon>
#include <QString>

#include "alarms/alarm_outlet.h"

namespace lumacor {

// The tray icon of each state: a disc in the state's colour, drawn rather than loaded so that
// every size is sharp.
QIcon AlarmPictureIcon(AlarmPicture picture);
// "Lumacor" and the state, then one line per active alarm.
QString AlarmToolTip(const AlarmOverview& overview);

}  // namespace lumacor
