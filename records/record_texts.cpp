#include "records/record_texts.h"

#include <QDateTime>
#include <algorithm>

namespace lumacor {

QString RecordTimeFormat() {
    // Digits only: no month or day name that an English or C locale would spell out.
    return QStringLiteral("yyyy/M/d HH:mm:ss");
}

QString FormatRecordTime(qint64 timeMs) {
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(RecordTimeFormat());
}

QString FormatRecordNumber(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // A value that rounds to nothing has no sign: "-0.00" would read as a deviation.
    if (text.startsWith(QLatin1Char('-')) && std::all_of(text.begin() + 1, text.end(), [](QChar c) {
            return c == QLatin1Char('0') || c == QLatin1Char('.');
        })) {
        text.remove(0, 1);
    }
    return text;
}

}  // namespace lumacor
