#pragma once

#include "alarms/alarm_annunciation.h"

namespace lumacor {

// An acknowledgement into the operations record of the run (who, when, which alarms), when
// there is a record.
void RecordAcknowledgement(const AlarmAcknowledgement& acknowledgement);

}  // namespace lumacor
