#pragma once

#include "history/history_recorder.h"
#include "serial/com_ports.h"

namespace lumacor {

// What the program hands each window that has a serial port (and the main window's
// acquisition): the COM port table its port opens "COM1" through, and the recorder of the run.
// Both outlive the windows. With no table a port opens the platform's own name; with no
// recorder (--no-history, most tests) nothing is recorded.
struct WindowContext {
    ComPorts* ports = nullptr;
    history::HistoryRecorder* recorder = nullptr;
};

}  // namespace lumacor
