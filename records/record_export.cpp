#include "records/record_export.h"

#include <QSaveFile>

#include "history/csv_export.h"
#include "records/record_access.h"

namespace lumacor {

namespace {

// The file appears whole or not at all.
bool Commit(QSaveFile& file, QString* error) {
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

bool WriteValuesCsv(RecordAccess& record, qint64 fromMs, qint64 toMs, const QString& path,
                    QString* error) {
    const history::ReadStore* store = record.Store(error);
    if (store == nullptr) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The export's range is inclusive at both ends; the shown range ends before `toMs`.
    if (const std::optional<QString> failed =
            history::ExportCsv(*store, history::ExportKind::kValues, {fromMs, toMs - 1}, file)) {
        *error = *failed;
        return false;
    }
    return Commit(file, error);
}

bool WriteLogCsv(const std::vector<history::LogEntry>& entries, const QString& path, QString* error,
                 const QHash<int, QString>* panels) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QByteArray text = panels != nullptr ? "time,panel,kind,detail\r\n" : "time,kind,detail\r\n";
    for (const history::LogEntry& entry : entries) {
        QString row = history::CsvTime(entry.timeMs) + QLatin1Char(',');
        if (panels != nullptr) {
            row += history::CsvField(entry.source ? panels->value(*entry.source) : QString()) +
                   QLatin1Char(',');
        }
        row += history::CsvField(history::LogKindText(entry.origin, entry.kind)) +
               QLatin1Char(',') + history::CsvField(entry.detail) + QStringLiteral("\r\n");
        text += row.toUtf8();
    }
    if (file.write(text) != text.size()) {
        *error = file.errorString();
        return false;
    }
    return Commit(file, error);
}

}  // namespace lumacor
