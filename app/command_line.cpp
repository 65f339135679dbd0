/*
 * Turns the program's arguments into a CommandLine that says what to do, refusing malformed or
 * contradictory ones with a text for the user. ParseCommandLine declares all options on one
 * parser, checks the general ones itself, then calls the readers for the record and the Modbus
 * server; the report's options are read at the end of the record's. Each reader fills its part of
 * the result or returns false with the error text, and the first failure ends the work as kError.
 * An action is picked by fixed precedence only after every check has passed.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <tuple>

#include "app/version.h"
#include "history/store_location.h"

namespace lumacor {

namespace {

// One object per option serves both to declare it and to query it later, so each name is spelled
// once.
struct RecordOptions {
    QCommandLineOption history{
        QStringLiteral("history"),
        QStringLiteral("Keep the record in PATH (a SQLite file) or in the "
                       "PostgreSQL database postgresql://USER@HOST[:PORT]/DB[?schema=NAME] "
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
    QCommandLineOption setup{
        QStringLiteral("history-setup"),
        QStringLiteral("Create or migrate the record's schema in the PostgreSQL database URL "
                       "(run once by a role that may), print what was done and exit."),
        QStringLiteral("URL")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("Write the daily or monthly report of the record as an A4 PDF file (see "
                       "--output) and exit."),
        QStringLiteral("day|month")};
    QCommandLineOption date{QStringLiteral("date"),
                            QStringLiteral("The day of a daily report (default: yesterday)."),
                            QStringLiteral("YYYY-MM-DD")};
    QCommandLineOption month{QStringLiteral("month"),
                             QStringLiteral("The month of a monthly report (default: the last "
                                            "month)."),
                             QStringLiteral("YYYY-MM")};
    QCommandLineOption output{QStringLiteral("output"),
                              QStringLiteral("The PDF file the report is written to."),
                              QStringLiteral("FILE.pdf")};
};

RecordOptions AddRecordOptions(QCommandLineParser& parser) {
    RecordOptions options;
    // A new member must be added to this list too: the parser warns about an undeclared option and
    // treats it as not set. The help lists options in the order they are added.
    parser.addOptions({options.history, options.noHistory, options.keepDays, options.exportKind,
                       options.from, options.to, options.setup, options.report,
                       options.date, options.month, options.output});
    return options;
}

// False, with the text for standard error in `why`: what a Read…Options found wrong.
bool Refuse(QString* why, const QString& text) {
    *why = text;
    // Constant, so that a reader can store the text and fail in a single return statement.
    return false;
}

// Fills the report's part of `result`; false, with the error text in `why`, when it is wrong.
bool ReadReportOptions(const QCommandLineParser& parser, const RecordOptions& options,
                       CommandLine& result, QString* why) {
    if (!parser.isSet(options.report)) {
        // Without --report its companions would be silently ignored, so a stray one is refused.
        // With none of them given the result is true and the report fields stay untouched.
        const bool stray = parser.isSet(options.date) || parser.isSet(options.month) ||
                           parser.isSet(options.output);
        return !stray ||
               Refuse(why, QStringLiteral("--date, --month and --output go with --report.\n"));
    }
    result.reportKind = parser.value(options.report);
    const bool day = result.reportKind == QLatin1String("day");
    if (!day && result.reportKind != QLatin1String("month")) {
        return Refuse(why, QStringLiteral("--report takes day or month.\n"));
    }
    // Relies on ReadRecordOptions having set noHistory already. A report is read from the record,
    // so it cannot go with recording nothing, and one run performs one action.
    if (parser.isSet(options.exportKind) || result.noHistory) {
        return Refuse(why, QStringLiteral("--report excludes --export and --no-history.\n"));
    }
    // Tests the option of the other kind: a daily report refuses --month, a monthly one refuses
    // --date.
    if (parser.isSet(day ? options.month : options.date)) {
        return Refuse(why, day ? QStringLiteral("--month goes with --report month.\n")
                               : QStringLiteral("--date goes with --report day.\n"));
    }
    const QString period = parser.value(day ? options.date : options.month);
    if (!period.isEmpty()) {
        // A month is read without a day, which Qt fills in as the first: "2024-05" becomes
        // 2024-05-01. With no period given, reportDate keeps its initial value.
        result.reportDate = day ? QDate::fromString(period, QStringLiteral("yyyy-MM-dd"))
                                : QDate::fromString(period, QStringLiteral("yyyy-MM"));
        if (!result.reportDate.isValid()) {
            return Refuse(
                why,
                day ? QStringLiteral("--date: not a date of the form YYYY-MM-DD: %1\n").arg(period)
                    : QStringLiteral("--month: not a month of the form YYYY-MM: %1\n").arg(period));
        }
    }
    result.reportOutput = parser.value(options.output);
    // Required, with no default file name; an empty value counts as missing.
    if (result.reportOutput.isEmpty()) {
        return Refuse(why, QStringLiteral("--report needs --output FILE.pdf.\n"));
    }
    return true;
}

// "+01:00": the offset from UTC in force at the start of the day of a local date-time, the one
// before a daylight saving time gap that day.
QString OffsetBefore(const QString& text) {
    // Takes the first ten characters as the date, so the text must begin with YYYY-MM-DD. The
    // caller passes only text that IsSkippedLocalTime has accepted.
    const QDateTime midnight = QDate::fromString(text.left(10), Qt::ISODate).startOfDay();
    const int minutes = midnight.offsetFromUtc() / 60;
    // The sign is chosen apart from the digits because integer division would lose it: -30 minutes
    // gives 0 hours, yet must read "-00:30". In the same way -210 becomes 3 hours and 30 minutes,
    // "-03:30".
    return QStringLiteral("%1%2:%3")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
        .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

// Fills the record's part of `result`; false, with the error text in `why`, when it is wrong.
bool ReadRecordOptions(const QCommandLineParser& parser, const RecordOptions& options,
                       CommandLine& result, QString* why) {
    result.history = parser.value(options.history);
    result.noHistory = parser.isSet(options.noHistory);
    // An option given with an empty value differs from one left out: leaving it out selects the
    // default record, while an empty value is refused.
    if (parser.isSet(options.history) && result.history.isEmpty()) {
        return Refuse(why, QStringLiteral("--history needs a file or a postgresql:// address.\n"));
    }
    if (parser.isSet(options.history)) {
        // Checked now, placed later: the default folder is known once the program has a name.
        const history::ParsedLocation parsed =
            history::ParseStoreLocation(result.history, QStringLiteral("-"));
        // Only the validity counts here; the parsed location is dropped and result.history keeps
        // the text as given.
        if (!parsed.location) {
            return Refuse(why, QStringLiteral("--history: ") + parsed.error + QLatin1Char('\n'));
        }
    }
    if (parser.isSet(options.setup)) {
        result.historySetup = parser.value(options.setup);
        const history::ParsedLocation parsed =
            history::ParseStoreLocation(result.historySetup, QStringLiteral("-"));
        // Two failures share one message: text that does not parse adds the parser's reason after
        // a colon, while a valid location that is not PostgreSQL gets the plain sentence.
        if (!parsed.location || !parsed.location->IsPostgres()) {
            return Refuse(
                why, QStringLiteral("--history-setup needs a postgresql:// address%1.\n")
                         .arg(parsed.location ? QString() : QStringLiteral(": ") + parsed.error));
        }
    }
    // Exporting reads a record, so it is refused here together with --history, before the kind of
    // export is looked at.
    if (result.noHistory && (parser.isSet(options.history) || parser.isSet(options.exportKind))) {
        return Refuse(why, QStringLiteral("--no-history excludes --history and --export.\n"));
    }
    if (parser.isSet(options.keepDays)) {
        bool ok = false;
        result.keepDays = parser.value(options.keepDays).toInt(&ok);
        // The flag from toInt catches text that is no number or does not fit an int, for which it
        // returns 0. Both bounds are allowed values.
        if (!ok || result.keepDays < 1 || result.keepDays > 36500) {
            return Refuse(
                why, QStringLiteral("--keep-days takes a whole number of days from 1 to 36500.\n"));
        }
    }
    if (parser.isSet(options.exportKind)) {
        result.exportKind = parser.value(options.exportKind);
        // The comparison is exact and case-sensitive, so "Values" is refused.
        if (!QStringList{"values", "events", "commands"}.contains(result.exportKind)) {
            return Refuse(why, QStringLiteral("--export takes values, events or commands.\n"));
        }
    } else if (parser.isSet(options.from) || parser.isSet(options.to)) {
        // This also refuses --from or --to beside --report, as a report cannot be combined with
        // --export.
        return Refuse(why, QStringLiteral("--from and --to go with --export.\n"));
    }
    // Both bounds go through the same checks. The flag is true for --to alone, so that a bare date
    // there includes the whole of that day.
    for (const auto& [option, bound, endOfDay] :
         {std::tuple{&options.from, &result.exportFrom, false},
          std::tuple{&options.to, &result.exportTo, true}}) {
        if (parser.isSet(*option)) {
            *bound = ParseTimeArgument(parser.value(*option), endOfDay);
            // Asked before the general error, since such text is well formed and deserves a better
            // answer. If clocks go from 02:00 to 03:00 on 2024-03-31 and the day starts at +01:00,
            // then 2024-03-31T02:30 is answered with the suggestion 2024-03-31T02:30+01:00.
            if (!*bound && IsSkippedLocalTime(parser.value(*option))) {
                return Refuse(
                    why,
                    QStringLiteral("--%1: 本地时间 %2 不存在（夏令时开始时时钟跳过了这段时间），"
                                   "请换一个时间或写明时差，如 %2%3。\n")
                        .arg(option->names().first(), parser.value(*option),
                             OffsetBefore(parser.value(*option))));
            }
            if (!*bound) {
                return Refuse(why, QStringLiteral("--%1: not an ISO 8601 date or date-time: %2\n")
                                       .arg(option->names().first(), parser.value(*option)));
            }
        }
    }
    // Equal bounds pass. The same bare date for both covers that day, from its first millisecond
    // to its last, while --from 2024-05-02 --to 2024-05-01 misses by one millisecond and is
    // refused.
    if (result.exportFrom && result.exportTo && *result.exportTo < *result.exportFrom) {
        return Refuse(why,
                      QStringLiteral("--to %1 早于 --from %2：导出范围为空，请检查这两个时间。\n")
                          .arg(parser.value(options.to), parser.value(options.from)));
    }
    // Comes last because the report's checks use noHistory, set above.
    return ReadReportOptions(parser, options, result, why);
}

// Kept as members for the same reason as the record's options; ParseCommandLine adds them to the
// parser itself.
struct SharingOptions {
    QCommandLineOption server{
        QStringLiteral("modbus-server"),
        QStringLiteral("Share the panel read-only over Modbus TCP on exactly this address "
                       "(IPv6 in brackets; 502 is the standard port, which needs privileges on "
                       "Linux). Off by default. Modbus TCP has no authentication: bind it to "
                       "the station's control network only."),
        QStringLiteral("HOST:PORT")};
    QCommandLineOption allow{
        QStringLiteral("modbus-allow"),
        QStringLiteral("Serve only these Modbus clients (default: every client that can reach "
                       "the address)."),
        QStringLiteral("ADDR[/PREFIX],...")};
};

// Fills the Modbus server's part of `result`; false, with the error text in `why`, when it is
// wrong.
bool ReadSharingOptions(const QCommandLineParser& parser, const SharingOptions& options,
                        CommandLine& result, QString* why) {
    if (!parser.isSet(options.server)) {
        // An allow list without a server would have no effect, so it is an error. With neither
        // option modbusServer stays unset and the reader succeeds.
        return !parser.isSet(options.allow) ||
               Refuse(why, QStringLiteral("--modbus-allow goes with --modbus-server.\n"));
    }
    QString error;
    // Built up in a local and stored in the result only at the end, so a bad address or allow list
    // never leaves a half-filled server there.
    sharing::ModbusServerOptions server;
    const std::optional<sharing::ServerEndpoint> endpoint =
        sharing::ServerEndpoint::Parse(parser.value(options.server), &error);
    if (!endpoint) {
        return Refuse(why, QStringLiteral("--modbus-server: ") + error + QLatin1Char('\n'));
    }
    server.endpoint = *endpoint;
    // Without --modbus-allow the list keeps the default of ModbusServerOptions.
    if (parser.isSet(options.allow)) {
        const std::optional<sharing::ClientAllowList> allowed =
            sharing::ClientAllowList::Parse(parser.value(options.allow), &error);
        if (!allowed) {
            return Refuse(why, QStringLiteral("--modbus-allow: ") + error + QLatin1Char('\n'));
        }
        server.allowed = *allowed;
    }
    result.modbusServer = server;
    return true;
}

}  // namespace

// True only for a local date-time that is well formed yet does not exist. Malformed text fails
// both readings, and so does text that already carries an offset, since the added Z spoils it; a
// bare date lacks the T.
bool IsSkippedLocalTime(const QString& text) {
    // The same fields read as UTC, where every time exists: valid there, not as local time.
    return text.contains(QLatin1Char('T')) &&
           !QDateTime::fromString(text, Qt::ISODateWithMs).isValid() &&
           QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs).isValid();
}

// Returns milliseconds since the epoch, or nothing if the text is neither a date nor a date-time.
// endOfDay matters only for a bare date; a date-time is taken as that exact instant for either
// bound.
std::optional<qint64> ParseTimeArgument(const QString& text, bool endOfDay) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a date-time from being taken for its whole day, should the date reader
    // accept its leading part.
    if (date.isValid() && text.size() == 10) {
        const QDateTime start = date.startOfDay();
        // Goes through the start of the next day rather than adding 24 hours, as a day with a
        // clock change has 23 or 25. In UTC, 2024-05-01 ends at 1714608000000 - 1 = 1714607999999.
        return endOfDay ? date.addDays(1).startOfDay().toMSecsSinceEpoch() - 1
                        : start.toMSecsSinceEpoch();
    }
    // Qt reads a time without an offset as local time, with one as that offset.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The T is required, the same mark by which IsSkippedLocalTime recognises a date-time.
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
        QStringLiteral("Run on the built-in simulated panel instead of a real port; its "
                       "record is demo.sqlite beside the usual one, never the usual one."));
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
    // All options must be declared before the help text is built and the arguments are parsed: the
    // help would lack a later one, and parsing would reject it as unknown.
    parser.addOptions({help, version, port, demo, listPorts, trace, mute, viewHistory});
    const RecordOptions record = AddRecordOptions(parser);
    const SharingOptions sharingOptions;
    parser.addOptions({sharingOptions.server, sharingOptions.allow});

    CommandLine result;
    // Parsed before the application object exists, which is what would name the program.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("lumacor") : QFileInfo(arguments.first()).fileName();
    // Without an application object Qt leaves this placeholder in the usage line, so the name from
    // the first argument is put in by hand.
    const QString helpText = parser.helpText().replace(QLatin1String("<executable_name>"), program);
    // parse, unlike process, neither prints nor exits, so the caller decides where the text goes
    // and how the program ends.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::kError;
        result.text = parser.errorText() + QStringLiteral("\n\n") + helpText;
        return result;
    }
    // Only --view-history takes an argument of its own, and only one.
    const qsizetype allowedPositional = parser.isSet(viewHistory) ? 1 : 0;
    // The allowed count is also the index of the first argument too many: for "--view-history a b"
    // it is 1, and the message names b.
    if (parser.positionalArguments().size() > allowedPositional) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral("Unexpected argument: %1\n\n%2")
                          .arg(parser.positionalArguments().at(allowedPositional), helpText);
        return result;
    }
    // Both name the source of the panel's data, so neither could win without ignoring the other.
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
    // The viewer reads the record named after it; an export reads the one --history names.
    if (parser.isSet(viewHistory) && parser.isSet(record.exportKind)) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral(
            "--view-history 与 --export 不能同时使用；导出别的记录请用 --export … --history "
            "PATH。\n");
        return result;
    }
    // The record's options are read first, and the server's only if those passed, so at most one
    // error is reported. On failure the result may be partly filled; its action and text are what
    // the caller should use.
    if (QString error; !ReadRecordOptions(parser, record, result, &error) ||
                       !ReadSharingOptions(parser, sharingOptions, result, &error)) {
        result.action = CommandLine::Action::kError;
        result.text = error;
        return result;
    }
    result.port = parser.value(port);
    result.demo = parser.isSet(demo);
    result.trace = parser.isSet(trace);
    result.viewHistory = parser.isSet(viewHistory);
    // Empty when --view-history has no argument; the check above has ruled out a positional
    // argument without that option.
    result.viewedHistory = parser.positionalArguments().value(0);
    result.mute = parser.isSet(mute);
    // The first match wins: help, version, port list, history setup, export, then report. With
    // none of them the action keeps its initial value. An error found above takes precedence even
    // over --help.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::kShowHelp;
        result.text = helpText;
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::kShowVersion;
        result.text = QStringLiteral("lumacor %1\n").arg(QString::fromLatin1(kVersion));
    } else if (parser.isSet(listPorts)) {
        result.action = CommandLine::Action::kListPorts;
    } else if (!result.historySetup.isEmpty()) {
        result.action = CommandLine::Action::kHistorySetup;
    } else if (!result.exportKind.isEmpty()) {
        result.action = CommandLine::Action::kExport;
    } else if (!result.reportKind.isEmpty()) {
        result.action = CommandLine::Action::kReport;
    }
    return result;
}

}  // namespace lumacor
