/*
 * Turns the parsed command line into the place and terms of the record, and uses them for a
 * running session and for commands that end with an exit code. HistoryOptionsOf serves the
 * session, the export and the report alike, so the same arguments lead all three to the same
 * store; the central setup parses a location of its own. RecordSession builds its recorder first,
 * then connects the fault boxes, names the source and records the start; its destructor records
 * the stop.
 */
#include "app/record_setup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

#include "app/version.h"
#include "history/central_store.h"
#include "history/csv_export.h"
#include "history/read_store.h"
#include "platform/message_box.h"
#include "records/reports/report_making.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace lumacor {

namespace {

// Compares absolute paths as text, so a relative name matches its absolute form and neither file
// has to exist yet.
bool SameFile(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The demo's record: where the operator's record lives, under a name of its own.
QString DemoRecordPath() {
    return QFileInfo(history::DefaultStorePath()).dir().filePath(QStringLiteral("demo.sqlite"));
}

// Goes to stderr, which leaves stdout to data, and is flushed so that the line shows at once.
void Say(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// What the demo records into, for the operator: never the operator's own record.
void SayDemoRecord(const history::HistoryOptions& options) {
    if (!options.enabled) {
        Say(QStringLiteral("lumacor：演示模式，模拟面板的数据不记录（--no-history）。"));
        return;
    }
    QString text = QStringLiteral(
                       "lumacor：演示模式，模拟面板的数据记录在 %1（演示专用，"
                       "不写入正式记录）")
                       .arg(QDir::toNativeSeparators(options.location.path));
    // With a central store the path above is still the local file, so the text names both places.
    if (options.location.kind == history::StoreLocation::Kind::kPostgres) {
        text += QStringLiteral("，并转发到 --history 指定的中心库 %1")
                    .arg(options.location.host + QLatin1Char('/') + options.location.database);
    }
    Say(text + QStringLiteral("。"));
}

}  // namespace

history::HistoryOptions HistoryOptionsOf(const CommandLine& commandLine) {
    history::HistoryOptions options;
    options.enabled = !commandLine.noHistory;
    options.keepDays = commandLine.keepDays;
    // The demo's simulated rows never go into the operator's record, whether it is named or not,
    // nor into the file that keeps a central store's records on their way.
    const QString localPath = commandLine.demo ? DemoRecordPath() : QString();
    // Checked on the command line already; a refusal here leaves the default file.
    if (const history::ParsedLocation parsed =
            history::ParseStoreLocation(commandLine.history, localPath);
        parsed.location) {
        options.location = *parsed.location;
    } else {
        options.location.path = history::DefaultStorePath();
    }
    // Has to follow both branches above, because either can end at the operator's file: through a
    // location that names it outright, or through the fallback after a refused one. Another file
    // named for the demo is left as it is.
    if (commandLine.demo && SameFile(options.location.path, history::DefaultStorePath())) {
        options.location.path = DemoRecordPath();
    }
    return options;
}

RecordSession::RecordSession(const CommandLine& commandLine, const ComPorts& ports)
    : recorder_(HistoryOptionsOf(commandLine)) {
    if (commandLine.demo) {
        // Said before the check below, so that a demo with its record switched off is announced
        // too.
        SayDemoRecord(recorder_.Options());
    }
    if (!recorder_.Enabled()) {
        return;
    }
    // The recorder is also the context object, so the box opens on the thread the recorder lives
    // in, and the connection ends with it.
    QObject::connect(
        &recorder_, &history::HistoryRecorder::faultReported, &recorder_,
        [](const QString& text) { platform::ShowExclamation(QApplication::activeWindow(), text); });
    QObject::connect(&recorder_, &history::HistoryRecorder::centralFault, &centralBox_,
                     &CentralStoreBox::ShowFault);
    QObject::connect(&recorder_, &history::HistoryRecorder::centralRestored, &centralBox_,
                     &CentralStoreBox::ShowRestored);
    // Set before the first operation is recorded. Address 1 stands until
    // PanelRecording::OnSettingsChanged passes on another.
    recorder_.SetSource(ports.Device(1), 1);
    recorder_.RecordOperation(history::CommandKind::kStart,
                              QStringLiteral("lumacor %1 启动，记录保留 %2 天")
                                  .arg(QString::fromLatin1(kVersion))
                                  .arg(commandLine.keepDays));
}

// The members are destroyed after this body, so the recorder can still take the stop entry here.
RecordSession::~RecordSession() {
    if (recorder_.Enabled()) {
        recorder_.RecordOperation(history::CommandKind::kStop, QStringLiteral("lumacor 退出"));
    }
}

namespace {

void PrintLines(FILE* stream, const QStringList& lines) {
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream);
}

}  // namespace

// Returns 0 when the setup succeeded, 1 when it failed and 2 when the location cannot be parsed.
// The lines go as a whole to stdout or, after a failure, to stderr.
int RunHistorySetup(const CommandLine& commandLine) {
    const history::ParsedLocation parsed = history::ParseStoreLocation(commandLine.historySetup);
    if (!parsed.location) {
        return 2;  // refused on the command line already
    }
    const history::CentralSetupRun run = history::RunCentralSetup(*parsed.location);
    PrintLines(run.ok ? stdout : stderr, run.lines);
    return run.ok ? 0 : 1;
}

int RunExport(const CommandLine& commandLine) {
    const history::HistoryOptions options = HistoryOptionsOf(commandLine);
    // Any kind other than "values" and "events" exports the commands.
    const auto kind =
        commandLine.exportKind == QLatin1String("values")   ? history::ExportKind::kValues
        : commandLine.exportKind == QLatin1String("events") ? history::ExportKind::kEvents
                                                            : history::ExportKind::kCommands;
    QString error;
    std::optional<history::ReadStore> store = history::ReadStore::Open(options.location, &error);
    if (store) {
        QFile out;
#ifdef Q_OS_WIN
        // A text-mode stdout would turn each CRLF of the CSV into CR CR LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (!out.open(stdout, QIODevice::WriteOnly)) {
            error = QStringLiteral("无法写出到标准输出");
        } else {
            history::ExportCsv(*store, kind, {commandLine.exportFrom, commandLine.exportTo}, out,
                               &error);
        }
        // The QFile was opened on an existing stream, so this flushes it but does not close
        // stdout.
        out.close();
    }
    // The steps above share `error`, and its text alone decides the exit code: a failure that left
    // it empty would return 0.
    if (!error.isEmpty()) {
        const QByteArray text = (error + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        return 1;
    }
    return 0;
}

int RunReportCommand(int& argc, char** argv, const CommandLine& commandLine) {
    // The pages are drawn with the fonts of the system, which need a platform; the offscreen
    // one shows nothing and needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Must be set before the application object is built, which is when Qt loads its platform
        // plugin. A value already in the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt keeps the reference to argc and may remove arguments it recognises, so argc is passed
    // through by reference and must outlive the application.
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumacor"));
    const bool day = commandLine.reportKind == QLatin1String("day");
    history::ReportRequest request;
    request.kind = day ? history::ReportKind::kDay : history::ReportKind::kMonth;
    // A valid date is taken as given; without one the report covers the last whole day or month,
    // according to the kind.
    request.date = commandLine.reportDate.isValid() ? commandLine.reportDate
                   : day                            ? reports::LastWholeDay()
                                                    : reports::LastWholeMonth();
    return reports::RunReport(HistoryOptionsOf(commandLine).location, request,
                              commandLine.reportOutput);
}

}  // namespace lumacor
