/*
 * Writes trend values and log entries as CSV files. Both exports build their whole text in memory
 * and hand it to a QSaveFile, which replaces the target only on commit. A failure before that
 * leaves an existing file at the path as it was, and error says why.
 */
#include "records/record_export.h"

#include <QSaveFile>
#include <algorithm>
#include <limits>
#include <map>

#include "history/csv_export.h"
#include "history/trend_query.h"
#include "records/record_access.h"
#include "records/record_texts.h"

namespace lumacor {

namespace {

// The file appears whole or not at all.
bool Commit(QSaveFile& file, QString* error) {
    // Writing went to a temporary file until here; commit renames it to the target, and also fails
    // if an earlier write did.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

// Asks for one column per millisecond: a span of 60 s makes 60000. The clamp asks for at least one
// column on an empty or reversed span and keeps a very long one within int.
bool WriteSeriesCsv(RecordAccess& record, const std::vector<history::SeriesKey>& series,
                    qint64 fromMs, qint64 toMs, std::optional<int> source, const QString& path,
                    QString* error) {
    history::TrendRequest request;
    request.fromMs = fromMs;
    request.toMs = toMs;
    // A bucket a millisecond: every reply its own row.
    request.columns =
        static_cast<int>(std::clamp<qint64>(toMs - fromMs, 1, std::numeric_limits<int>::max()));
    request.series = series;
    request.source = source;
    std::optional<history::TrendResult> result;
    if (std::optional<QSqlDatabase> db = record.Database(error)) {
        result = history::QueryTrend(*db, request, error);
    }
    if (!result) {
        return false;
    }
    // Rows by time; a value that no reply of that time carried stays empty (cells come in
    // replies of their own).
    std::map<qint64, std::vector<QString>> rows;
    // Column i of the file is series i of the result, while the header follows the requested
    // series, so the two must be in the same order.
    for (std::size_t i = 0; i < result->series.size(); ++i) {
        const int decimals = history::DecimalsOf(result->series[i].key);
        for (const history::TrendBucket& bucket : result->series[i].buckets) {
            // Buckets starting at the same millisecond share a row, and the map keeps the rows in
            // time order. If only the second of three series has a value there, the first and
            // third fields stay empty.
            std::vector<QString>& row = rows[bucket.firstMs];
            row.resize(series.size());
            row[i] = FormatRecordNumber(bucket.mean, decimals);
        }
    }
    QStringList header{QStringLiteral("时间")};
    for (const history::SeriesKey& key : series) {
        header << QStringLiteral("%1（%2）")
                      .arg(history::SeriesName(key), history::UnitText(history::UnitOf(key)));
    }
    QByteArray text = "\xEF\xBB\xBF";
    const auto addRow = [&text](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields) {
            // The locale may put a comma inside a number, as in 1,234.5, so fields are not joined
            // as they are.
            quoted << history::CsvField(field);
        }
        text += (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    };
    addRow(header);
    for (auto& [time, values] : rows) {
        values.resize(series.size());
        QStringList fields{FormatRecordTime(time)};
        fields.append(QStringList(values.begin(), values.end()));
        addRow(fields);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        *error = file.errorString();
        return false;
    }
    return Commit(file, error);
}

// Unlike the series export, this one has fixed English headings and no byte-order mark.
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
            // An entry without a source still gets its empty field, so that kind and detail stay
            // under their headings.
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
