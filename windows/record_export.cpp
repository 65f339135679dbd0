/*
 * Writes event log entries as UTF-8 CSV with CRLF line ends, through a QSaveFile: the target file
 * is replaced only when Save commits, so a failed write leaves an earlier file as it was.
 */
#include "windows/record_export.h"

#include <QDateTime>
#include <QSaveFile>
#include <QTextStream>

#include "windows/record_access.h"

namespace lumacor {

namespace {

// Quotes a text only when a comma, quote or line break would split the field: 5" pipe becomes "5""
// pipe", with the inner quote doubled.
QString Field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

bool Save(QSaveFile& file, QString* error) {
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

bool WriteValuesCsv(RecordAccess&, qint64, qint64, const QString&, QString* error) {
    *error = QStringLiteral("not yet");
    return false;
}

bool WriteLogCsv(const std::vector<history::LogEntry>& entries, const QString& path,
                 QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "time,kind,detail\r\n";
    for (const history::LogEntry& entry : entries) {
        // Fixing the offset makes the ISO text carry it, as in +02:00; a plain local time prints
        // none.
        out << QDateTime::fromMSecsSinceEpoch(entry.timeMs).toOffsetFromUtc(
                   QDateTime::fromMSecsSinceEpoch(entry.timeMs).offsetFromUtc())
                   .toString(Qt::ISODateWithMs)
            << ',' << Field(history::LogKindText(entry.origin, entry.kind)) << ','
            << Field(entry.detail) << "\r\n";
    }
    // The stream buffers its text; what is not flushed before the commit would be missing from the
    // file.
    out.flush();
    return Save(file, error);
}

}  // namespace lumacor
