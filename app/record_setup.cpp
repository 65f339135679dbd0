#include "app/record_setup.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

#include "app/version.h"
#include "history/active_recorder.h"
#include "history/csv_export.h"
#include "history/read_store.h"
#include "platform/message_box.h"
#include "serial/com_port.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace lumacor {

history::HistoryOptions HistoryOptionsOf(const CommandLine& commandLine) {
    history::HistoryOptions options;
    options.enabled = !commandLine.noHistory;
    options.keepDays = commandLine.keepDays;
    // Checked on the command line already; a refusal here leaves the default file.
    if (const history::ParsedLocation parsed = history::ParseStoreLocation(commandLine.history);
        parsed.location) {
        options.location = *parsed.location;
    } else {
        options.location.path = history::DefaultStorePath();
    }
    return options;
}

RecordSession::RecordSession(const CommandLine& commandLine)
    : recorder_(HistoryOptionsOf(commandLine)) {
    if (!recorder_.Enabled()) {
        return;
    }
    QObject::connect(
        &recorder_, &history::HistoryRecorder::faultReported, &recorder_,
        [](const QString& text) { platform::ShowExclamation(QApplication::activeWindow(), text); });
    recorder_.SetSource(ComPortDevice(1), 1);
    history::SetActiveRecorder(&recorder_);
    recorder_.RecordOperation(history::CommandKind::kStart,
                              QStringLiteral("lumacor %1 启动，记录保留 %2 天")
                                  .arg(QString::fromLatin1(kVersion))
                                  .arg(commandLine.keepDays));
}

RecordSession::~RecordSession() {
    if (history::ActiveRecorder() == &recorder_) {
        recorder_.RecordOperation(history::CommandKind::kStop, QStringLiteral("lumacor 退出"));
        history::SetActiveRecorder(nullptr);
    }
}

int RunExport(const CommandLine& commandLine) {
    const history::HistoryOptions options = HistoryOptionsOf(commandLine);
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
            error = QStringLiteral("cannot write to standard output");
        } else if (const std::optional<QString> failed = history::ExportCsv(
                       *store, kind, {commandLine.exportFrom, commandLine.exportTo}, out)) {
            error = *failed;
        }
        out.close();
    }
    if (!error.isEmpty()) {
        const QByteArray text = (error + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        return 1;
    }
    return 0;
}

}  // namespace lumacor
