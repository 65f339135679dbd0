#pragma once

#include <QString>

namespace lumacor {

// Times of the record as the operator reads them: local time, the locale's date format, seconds
// shown.
QString RecordTimeFormat();
QString FormatRecordTime(qint64 timeMs);
// A number in the locale's format with `decimals` decimals.
QString FormatRecordNumber(double value, int decimals);

}  // namespace lumacor
