/*
 * Formats through the default QLocale, so dates and decimal marks follow the application's locale,
 * while the time of day is always 24-hour with seconds.
 */
#include "records/record_texts.h"

#include <QDateTime>
#include <QLocale>

namespace lumacor {

QString RecordTimeFormat() {
    return QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss");
}

QString FormatRecordTime(qint64 timeMs) {
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(timeMs), RecordTimeFormat());
}

QString FormatRecordNumber(double value, int decimals) {
    return QLocale().toString(value, 'f', decimals);
}

}  // namespace lumacor
