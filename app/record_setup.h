#pragma once

#include <QString>
#include <optional>

#include "app/central_store_box.h"
#include "app/command_line.h"
#include "history/history_recorder.h"
#include "serial/com_ports.h"

// The record as the command line asks for it: where it is kept and for how long, and the
// export, which reads it and never opens a port.
namespace lumacor {

// Needs the application's name set (it places the default file).
history::HistoryOptions HistoryOptionsOf(const CommandLine& commandLine);

// The record of one run: the recorder the windows are handed, the program's start and stop in
// the operations record, each fault of the file in one exclamation box, and the central
// store's state in its own single box. The panel's source is the device COM1 stands for in
// `ports`.
class RecordSession {
  public:
    RecordSession(const CommandLine& commandLine, const ComPorts& ports);
    ~RecordSession();
    RecordSession(const RecordSession&) = delete;
    RecordSession& operator=(const RecordSession&) = delete;

    // The recorder for the windows; null when the run keeps no record (--no-history). It
    // outlives every window the program makes after this session.
    history::HistoryRecorder* Recorder() { return recorder_.Enabled() ? &recorder_ : nullptr; }

  private:
    CentralStoreBox centralBox_;  // outlives the recorder, whose last signals it may get
    history::HistoryRecorder recorder_;
};

// Writes the CSV to standard output; returns the exit code (messages on standard error).
int RunExport(const CommandLine& commandLine);

// --history-setup URL: sets up or migrates the central store, prints what it did; the exit
// code (the problem on standard error when it could not).
int RunHistorySetup(const CommandLine& commandLine);

// Writes the report's PDF file; returns the exit code. No window is shown and no display is
// needed; the application object is made here.
int RunReportCommand(int& argc, char** argv, const CommandLine& commandLine);

}  // namespace lumacor
