#pragma once

#include "app/command_line.h"

namespace lumacor {

// The application object: it shows the main window as a modal dialog and the program ends
// when that window closes.
class CMonitorApp {
  public:
    explicit CMonitorApp(CommandLine commandLine) : commandLine_(std::move(commandLine)) {}

    // Runs the program inside an existing QApplication; returns the exit code.
    int Run();

  private:
    CommandLine commandLine_;
};

}  // namespace lumacor
