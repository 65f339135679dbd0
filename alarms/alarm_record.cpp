#include "alarms/alarm_record.h"

#include "history/active_recorder.h"

namespace lumacor {

void RecordAcknowledgement(const AlarmAcknowledgement& acknowledgement) {
    if (history::HistoryRecorder* recorder = history::ActiveRecorder()) {
        recorder->RecordOperation(
            history::OperationRecord{acknowledgement.time.toMSecsSinceEpoch(),
                                     history::CommandKind::kAcknowledge,
                                     acknowledgement.texts.join(QStringLiteral("、")),
                                     acknowledgement.user,
                                     {}});
    }
}

}  // namespace lumacor
