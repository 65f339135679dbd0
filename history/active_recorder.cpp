/*
 * Keeps one process-wide recorder pointer, null until set, without owning it or locking around it.
 */
#include "history/active_recorder.h"

namespace lumacor::history {

namespace {
HistoryRecorder* active = nullptr;
}  // namespace

HistoryRecorder* ActiveRecorder() {
    return active;
}
void SetActiveRecorder(HistoryRecorder* recorder) {
    active = recorder;
}

}  // namespace lumacor::history
