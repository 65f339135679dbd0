#pragma once

#include <QString>

namespace lumacor {

// Times of the record as the operator reads them: local time in the Chinese numeric form
// ("2027/1/3 05:38:49") whatever the system's language, seconds shown.
QString RecordTimeFormat();
QString FormatRecordTime(qint64 timeMs);
// A number with `decimals` decimals and a decimal point, whatever the system's language;
// never "-0.0".
QString FormatRecordNumber(double value, int decimals);

}  // namespace lumacor
