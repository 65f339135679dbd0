#pragma once

#include <QStringList>
#include <vector>

#include "alarms/alarm_annunciation.h"
#include "history/history_recorder.h"
#include "history/history_records.h"

namespace lumacor {

// An acknowledgement into the operations record of the run (who, when, which alarms); nothing
// without a recorder.
void RecordAcknowledgement(history::HistoryRecorder* recorder,
                           const AlarmAcknowledgement& acknowledgement);

// The events of the first intact status reply after a start, which raise every alarm present
// as for a record that has seen nothing, taken up where the record left off at the last stop:
// an alarm the record holds open and the reply still shows goes on, its second raise dropped;
// one the record holds open and the reply no longer shows ended while the monitor was stopped,
// and gets its clear at `time` (kAlarmClearedAfterStop). `openAlarms` are the texts of the
// record's open alarms of this panel; all other events pass unchanged.
std::vector<history::EventRecord> TakeUpOpenAlarms(std::vector<history::EventRecord> events,
                                                   const QStringList& openAlarms,
                                                   history::TimeMs time);

}  // namespace lumacor
