#pragma once

#include "history/history_recorder.h"

// The recorder of this run, for the windows that hand it what they decoded or sent. The
// program sets it at start (none with --no-history, and none in tests that do not ask for
// one); a window finding none records nothing. Window thread only.
namespace lumacor::history {

HistoryRecorder* ActiveRecorder();
void SetActiveRecorder(HistoryRecorder* recorder);

}  // namespace lumacor::history
