#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "sharing/server_options.h"

namespace lumacor {

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action { kRun, kShowHelp, kShowVersion, kListPorts, kExport, kHistorySetup, kError };
    Action action = Action::kRun;
    QString port;        // the device that stands for COM1; empty for the platform's own
    bool demo = false;   // run on the built-in simulated panel
    bool trace = false;  // write the traffic to standard error
    bool mute = false;   // no alarm sounds
    // --view-history [PATH|URL]: the trend and event windows on a record, without a port.
    bool viewHistory = false;
    QString viewedHistory;  // the record named after it; empty: the default one
    QString text;           // help, version or error text to print
    // --modbus-server HOST:PORT [--modbus-allow LIST]: share the panel over Modbus TCP.
    std::optional<sharing::ModbusServerOptions> modbusServer;
    // The record.
    QString history;  // --history PATH|URL; empty for the default file
    bool noHistory = false;
    int keepDays = 90;
    QString exportKind;                // --export values|events|commands
    std::optional<qint64> exportFrom;  // --from, --to: ms since the epoch, inclusive
    std::optional<qint64> exportTo;
    QString historySetup;  // --history-setup URL: the central store to set up or migrate
};

// An ISO 8601 date-time ("2026-12-22T08:30", seconds, milliseconds and an offset or Z
// optional) or date (its first millisecond), in local time unless it carries an offset; as ms
// since the epoch. `endOfDay`: a date alone stands for its last millisecond instead.
std::optional<qint64> ParseTimeArgument(const QString& text, bool endOfDay = false);
// A local date-time without an offset that the local clock skipped (the hour lost when
// daylight saving time starts).
bool IsSkippedLocalTime(const QString& text);

CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace lumacor
