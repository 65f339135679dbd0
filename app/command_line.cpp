#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <tuple>

#include "app/version.h"
#include "history/store_location.h"

namespace lumacor {

namespace {

struct RecordOptions {
    QCommandLineOption history{
        QStringLiteral("history"),
        QStringLiteral("Keep the record in PATH (a SQLite file) or in the "
                       "PostgreSQL database postgresql://USER@HOST[:PORT]/DB "
                       "(default: history.sqlite in the data folder)."),
        QStringLiteral("PATH|URL")};
    QCommandLineOption noHistory{QStringLiteral("no-history"), QStringLiteral("Record nothing.")};
    QCommandLineOption keepDays{
        QStringLiteral("keep-days"),
        QStringLiteral("Keep every reply N days (default 90), then per-minute figures."),
        QStringLiteral("N")};
    QCommandLineOption exportKind{
        QStringLiteral("export"),
        QStringLiteral("Write the record's values, events or commands as CSV to standard output "
                       "and exit."),
        QStringLiteral("values|events|commands")};
    QCommandLineOption from{QStringLiteral("from"),
                            QStringLiteral("Export from this ISO 8601 time on (local time unless "
                                           "an offset is given)."),
                            QStringLiteral("TIME")};
    QCommandLineOption to{QStringLiteral("to"), QStringLiteral("Export up to this time."),
                          QStringLiteral("TIME")};
};

RecordOptions AddRecordOptions(QCommandLineParser& parser) {
    RecordOptions options;
    parser.addOptions({options.history, options.noHistory, options.keepDays, options.exportKind,
                       options.from, options.to});
    return options;
}

// Fills the record's part of `result`; returns the error text, if any.
QString ReadRecordOptions(const QCommandLineParser& parser, const RecordOptions& options,
                          CommandLine& result) {
    result.history = parser.value(options.history);
    result.noHistory = parser.isSet(options.noHistory);
    if (parser.isSet(options.history) && result.history.isEmpty()) {
        return QStringLiteral("--history needs a file or a postgresql:// address.\n");
    }
    if (parser.isSet(options.history)) {
        // Checked now, placed later: the default folder is known once the program has a name.
        const history::ParsedLocation parsed =
            history::ParseStoreLocation(result.history, QStringLiteral("-"));
        if (!parsed.location) {
            return QStringLiteral("--history: ") + parsed.error + QLatin1Char('\n');
        }
    }
    if (result.noHistory && (parser.isSet(options.history) || parser.isSet(options.exportKind))) {
        return QStringLiteral("--no-history excludes --history and --export.\n");
    }
    if (parser.isSet(options.keepDays)) {
        bool ok = false;
        result.keepDays = parser.value(options.keepDays).toInt(&ok);
        if (!ok || result.keepDays < 1 || result.keepDays > 36500) {
            return QStringLiteral("--keep-days takes a whole number of days from 1 to 36500.\n");
        }
    }
    if (parser.isSet(options.exportKind)) {
        result.exportKind = parser.value(options.exportKind);
        if (!QStringList{"values", "events", "commands"}.contains(result.exportKind)) {
            return QStringLiteral("--export takes values, events or commands.\n");
        }
    } else if (parser.isSet(options.from) || parser.isSet(options.to)) {
        return QStringLiteral("--from and --to go with --export.\n");
    }
    for (const auto& [option, bound, endOfDay] :
         {std::tuple{&options.from, &result.exportFrom, false},
          std::tuple{&options.to, &result.exportTo, true}}) {
        if (parser.isSet(*option)) {
            *bound = ParseTimeArgument(parser.value(*option), endOfDay);
            if (!*bound) {
                return QStringLiteral("--%1: not an ISO 8601 date or date-time: %2\n")
                    .arg(option->names().first(), parser.value(*option));
            }
        }
    }
    return {};
}

}  // namespace

std::optional<qint64> ParseTimeArgument(const QString& text, bool endOfDay) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10) {
        const QDateTime start = date.startOfDay();
        return endOfDay ? date.addDays(1).startOfDay().toMSecsSinceEpoch() - 1
                        : start.toMSecsSinceEpoch();
    }
    // Qt reads a time without an offset as local time, with one as that offset.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid() || !text.contains(QLatin1Char('T'))) {
        return std::nullopt;
    }
    return time.toMSecsSinceEpoch();
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lumacor: monitor and control a DC power-supply panel through its "
                       "monitoring unit on COM1."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use DEVICE as COM1 (default: /dev/ttyS0 on Linux, COM1 on Windows); a "
                       "serial device server as tcp://HOST:PORT or rfc2217://HOST:PORT. It "
                       "must not be empty."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Run on the built-in simulated panel instead of a real port."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices of this system and exit (ports on a serial "
                       "device server are named by URL)."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write every frame sent and every chunk received to standard error."));
    const QCommandLineOption viewHistory(
        QStringLiteral("view-history"),
        QStringLiteral("Show the trends and the event log of a history file or database "
                       "(PATH or postgresql://USER@HOST[:PORT]/DB after it, default: the "
                       "record in use) without opening a port."));
    const QCommandLineOption mute(QStringLiteral("mute"),
                                  QStringLiteral("Announce alarms without sound."));
    parser.addOptions({help, version, port, demo, listPorts, trace, mute, viewHistory});
    const RecordOptions record = AddRecordOptions(parser);

    CommandLine result;
    // Parsed before the application object exists, which is what would name the program.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("lumacor") : QFileInfo(arguments.first()).fileName();
    const QString helpText = parser.helpText().replace(QLatin1String("<executable_name>"), program);
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::kError;
        result.text = parser.errorText() + QStringLiteral("\n\n") + helpText;
        return result;
    }
    // Only --view-history takes an argument of its own, and only one.
    const qsizetype allowedPositional = parser.isSet(viewHistory) ? 1 : 0;
    if (parser.positionalArguments().size() > allowedPositional) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral("Unexpected argument: %1\n\n%2")
                          .arg(parser.positionalArguments().at(allowedPositional), helpText);
        return result;
    }
    if (parser.isSet(port) && parser.isSet(demo)) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral("--port and --demo exclude each other.\n");
        return result;
    }
    // A launcher whose variable is unset passes an empty name; falling back to COM1 then would
    // poll, and send set points to, whatever device that is.
    if (parser.isSet(port) && parser.value(port).trimmed().isEmpty()) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral(
            "--port needs a device name, and the one given is empty; "
            "nothing was opened.\n");
        return result;
    }
    if (const QString error = ReadRecordOptions(parser, record, result); !error.isEmpty()) {
        result.action = CommandLine::Action::kError;
        result.text = error;
        return result;
    }
    result.port = parser.value(port);
    result.demo = parser.isSet(demo);
    result.trace = parser.isSet(trace);
    result.viewHistory = parser.isSet(viewHistory);
    result.viewedHistory = parser.positionalArguments().value(0);
    result.mute = parser.isSet(mute);
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::kShowHelp;
        result.text = helpText;
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::kShowVersion;
        result.text = QStringLiteral("lumacor %1\n").arg(QString::fromLatin1(kVersion));
    } else if (parser.isSet(listPorts)) {
        result.action = CommandLine::Action::kListPorts;
    } else if (!result.exportKind.isEmpty()) {
        result.action = CommandLine::Action::kExport;
    }
    return result;
}

}  // namespace lumacor
