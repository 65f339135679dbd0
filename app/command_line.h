#pragma once

#include <QString>
#include <QStringList>

namespace lumacor {

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action { kRun, kShowHelp, kShowVersion, kListPorts, kError };
    Action action = Action::kRun;
    QString port;        // the device that stands for COM1; empty for the platform's own
    bool demo = false;   // run on the built-in simulated panel
    bool trace = false;  // write the traffic to standard error
    // --view-history [PATH|URL]: the trend and event windows on a record, without a port.
    bool viewHistory = false;
    QString viewedHistory;  // the record named after it; empty: the default one
    QString text;        // help, version or error text to print
};

CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace lumacor
