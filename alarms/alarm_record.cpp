/*
 * Converts alarm activity into history records: acknowledgements become operations, and the first
 * events after a start are reconciled with the alarms left open at the last stop. Alarms are
 * matched by their exact text.
 */
#include "alarms/alarm_record.h"

#include <algorithm>

namespace lumacor {

void RecordAcknowledgement(history::HistoryRecorder* recorder,
                           const AlarmAcknowledgement& acknowledgement) {
    if (recorder != nullptr) {
        recorder->RecordOperation(
            history::OperationRecord{acknowledgement.time.toMSecsSinceEpoch(),
                                     history::CommandKind::kAcknowledge,
                                     acknowledgement.texts.join(QStringLiteral("、")),
                                     acknowledgement.user,
                                     {}});
    }
}

// With A and B open and raises of A and C in the events, A's raise is dropped, C's stays and B
// gets a clear at the end.
std::vector<history::EventRecord> TakeUpOpenAlarms(std::vector<history::EventRecord> events,
                                                   const QStringList& openAlarms,
                                                   history::TimeMs time) {
    const auto raised = [](const history::EventRecord& event) {
        return event.kind == history::EventKind::kAlarmRaised;
    };
    // Gathered before the erase below, which removes the very raises that show an open alarm is
    // still present.
    QStringList present;
    for (const history::EventRecord& event : events) {
        if (raised(event)) {
            present << event.detail;
        }
    }
    std::erase_if(events, [&](const history::EventRecord& event) {
        return raised(event) && openAlarms.contains(event.detail);
    });
    for (const QString& open : openAlarms) {
        if (!present.contains(open)) {
            events.push_back({time, history::EventKind::kAlarmClearedAfterStop, open});
        }
    }
    return events;
}

}  // namespace lumacor
