#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "app/version.h"

namespace lumacor {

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
        QStringLiteral("Use DEVICE as COM1 (default: /dev/ttyS0 on Linux, COM1 on Windows)."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Run on the built-in simulated panel instead of a real port."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices of this system and exit."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write every frame sent and every chunk received to standard error."));
    const QCommandLineOption viewHistory(
        QStringLiteral("view-history"),
        QStringLiteral("Show the trends and the event log of a history file or database "
                       "(PATH or postgresql://USER@HOST[:PORT]/DB, default: the usual file) "
                       "without opening a port."));
    parser.addOptions({help, version, port, demo, listPorts, trace, viewHistory});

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
#ifndef Q_OS_UNIX
    if (parser.isSet(demo)) {
        result.action = CommandLine::Action::kError;
        result.text =
            QStringLiteral("--demo needs pseudo-terminals, which this system does not have.\n");
        return result;
    }
#endif
    if (parser.isSet(port) && parser.isSet(demo)) {
        result.action = CommandLine::Action::kError;
        result.text = QStringLiteral("--port and --demo exclude each other.\n");
        return result;
    }
    result.port = parser.value(port);
    result.demo = parser.isSet(demo);
    result.trace = parser.isSet(trace);
    result.viewHistory = parser.isSet(viewHistory);
    result.viewedHistory = parser.positionalArguments().value(0);
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::kShowHelp;
        result.text = helpText;
    } else if (parser.isSet(version)) {
        result.action = CommandLine::Action::kShowVersion;
        result.text = QStringLiteral("lumacor %1\n").arg(QString::fromLatin1(kVersion));
    } else if (parser.isSet(listPorts)) {
        result.action = CommandLine::Action::kListPorts;
    }
    return result;
}

}  // namespace lumacor
