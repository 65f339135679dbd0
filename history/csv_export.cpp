#include "history/csv_export.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <array>
#include <cstdlib>
#include <string_view>

#include "history/clock_range.h"
#include "history/record_blobs.h"
#include "history/rollup.h"
#include "history/schema_sql.h"
#include "panel/measured_values.h"
#include "protocol/value_format.h"

namespace lumacor::history {

namespace {

constexpr char kLineEnd[] = "\r\n";

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

class CsvWriter {
  public:
    explicit CsvWriter(QIODevice& out) : out_(out) {}
    void Row(const QStringList& fields) {
        QStringList quoted;
        quoted.reserve(fields.size());
        for (const QString& field : fields) {
            quoted << CsvField(field);
        }
        const QByteArray line = (quoted.join(QLatin1Char(',')) + QLatin1String(kLineEnd)).toUtf8();
        ok_ = ok_ && out_.write(line) == line.size();
    }
    // A line already quoted and ended.
    void Line(const QByteArray& line) { ok_ = ok_ && out_.write(line) == line.size(); }
    bool Ok() const { return ok_; }

  private:
    QIODevice& out_;
    bool ok_ = true;
};

// " WHERE t >= ? AND t <= ?" for the range of aggregate rows, with its bound values.
QString RangeClause(const ExportRange& range, QVariantList* binds) {
    // Conditions and bound values are added in pairs, because the placeholders are positional.
    // With just `from` set, the result is " WHERE t >= ?" and one value; with neither bound it is
    // empty and nothing is bound.
    QStringList conditions;
    if (range.from) {
        conditions << QStringLiteral("t >= ?");
        *binds << *range.from;
    }
    if (range.to) {
        conditions << QStringLiteral("t <= ?");
        *binds << *range.to;
    }
    return conditions.isEmpty()
               ? QString()
               : QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
}

// The range of raw rows, by the clock's readings (both ends included).
ClockRange ReadingRange(const ExportRange& range) {
    ClockRange readings;
    if (range.from) {
        readings.fromMs = *range.from;
    }
    if (range.to && *range.to < readings.toMs) {
        readings.toMs = *range.to + 1;
    }
    return readings;
}

// The query's own error text in `why`, for the callers below.
bool Failed(const QSqlQuery& query, QString* why) {
    *why = query.lastError().text();
    return false;
}

// Prepares and runs a statement of ClockRangeSql.
bool RunByClock(QSqlQuery& query, const QString& sql, const ExportRange& range, QString* why) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        return Failed(query, why);
    }
    BindClockRange(query, ReadingRange(range));
    return query.exec() || Failed(query, why);
}

bool Run(QSqlQuery& query, const QString& sql, const QVariantList& binds, QString* why) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        return Failed(query, why);
    }
    for (const QVariant& value : binds) {
        query.addBindValue(value);
    }
    return query.exec() || Failed(query, why);
}

bool ExportTexts(const ReadStore& store, ExportKind kind, const ExportRange& range, CsvWriter& csv,
                 QString* why) {
    const bool commands = kind == ExportKind::kCommands;
    const QString sql = commands
                            ? ClockRangeSql(schema::table::kCommand,
                                            QStringLiteral("kind, detail, user_name, frame"), {},
                                            TimeOrder::kOldestFirst)
                            : ClockRangeSql(schema::table::kEvent, QStringLiteral("kind, detail"),
                                            {}, TimeOrder::kOldestFirst);
    QSqlQuery query(store.Database());
    if (!RunByClock(query, sql, range, why)) {
        return false;
    }
    csv.Row({QStringLiteral("time"), QStringLiteral("kind"), QStringLiteral("detail")});
    while (query.next()) {
        const int number = query.value(3).toInt();
        const std::string_view name = commands ? CommandKindText(number) : EventKindText(number);
        QString detail = query.value(4).toString();
        if (commands && !query.value(5).toString().isEmpty()) {
            detail += QStringLiteral("（用户 %1）").arg(query.value(5).toString());
        }
        if (commands && !query.value(6).toByteArray().isEmpty()) {
            detail += QStringLiteral("（帧 %1）").arg(Hex(query.value(6).toByteArray()));
        }
        csv.Row({CsvTime(query.value(0).toLongLong()),
                 name.empty() ? QString::number(number)
                              : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                 detail});
    }
    return true;
}

// The condition on a minute row that it lies wholly before the oldest raw reply, with its bound
// value. The file has one retention for all its rows: the oldest reading of its raw rows bounds
// the minutes' key (so that their index finds them). On the central store each monitor prunes
// its own panel's rows after its own --keep-days, so there the oldest raw reply is the minute's
// own panel's (found by the (source, t) key).
QString BeforeRawRows(const ReadStore& store, QVariantList* binds) {
    if (store.IsPostgres()) {
        return QStringLiteral(
            "NOT EXISTS (SELECT 1 FROM measurement m WHERE m.source = minute.source AND m.t < "
            "minute.t + 60000)");
    }
    QSqlQuery oldest(store.Database());
    if (oldest.exec(QStringLiteral(
            "SELECT min(x) FROM (SELECT * FROM (SELECT t AS x FROM measurement WHERE clock IS "
            "NULL ORDER BY t LIMIT 1) UNION ALL SELECT min(clock) FROM measurement WHERE clock "
            "IS NOT NULL)")) &&
        oldest.next() && !oldest.value(0).isNull()) {
        *binds << oldest.value(0).toLongLong() - 60000;
        return QStringLiteral("t <= ?");
    }
    return QStringLiteral("1");
}

// The minute rows first (they are the older ones), then the raw rows, each in time order; a
// minute row also fills the _min/_max columns the header adds when there are any. Minutes are
// rolled up as they close, so only those before the oldest raw reply's minute are exported:
// where the raw rows are kept, they alone stand for their time.
bool ExportValues(const ReadStore& store, const ExportRange& range, CsvWriter& csv, QString* why) {
    // The value columns in the main window's order, each the index of its register.
    const std::array<std::size_t, kMeasuredValueCount>& indexes = kScreenOrder;
    QVariantList binds;
    const QString where = RangeClause(range, &binds);
    const QString beforeRaw = BeforeRawRows(store, &binds);
    QSqlQuery minutes(store.Database());
    if (!Run(minutes,
             QStringLiteral("SELECT t, %1 FROM minute%2%3 %4 ORDER BY t, source")
                 .arg(schema::MinuteValueColumns().join(QLatin1String(", ")), where,
                      where.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND"),
                      beforeRaw),
             binds, why)) {
        return false;
    }
    QStringList header{QStringLiteral("time")};
    for (const std::size_t r : indexes) {
        header << QLatin1String(schema::kRegisterColumns[r].column);
    }
    const bool aggregated = minutes.next();
    if (aggregated) {
        for (const std::size_t r : indexes) {
            const QString base = QLatin1String(schema::kRegisterColumns[r].column);
            header << base + QLatin1String("_min") << base + QLatin1String("_max");
        }
    }
    csv.Row(header);
    for (bool more = aggregated; more; more = minutes.next()) {
        QStringList means{CsvTime(minutes.value(0).toLongLong())};
        QStringList extremes;
        for (const std::size_t r : indexes) {
            const schema::RegisterColumn& column = schema::kRegisterColumns[r];
            const auto at = static_cast<int>(1 + 3 * r);
            means << NumberText(column, minutes.value(at + 1).toLongLong());
            extremes << NumberText(column, minutes.value(at).toLongLong())
                     << NumberText(column, minutes.value(at + 2).toLongLong());
        }
        csv.Row(means + extremes);
    }
    QSqlQuery raw(store.Database());
    if (!RunByClock(raw,
                    ClockRangeSql(schema::table::kMeasurement, QStringLiteral("registers"), {},
                                  TimeOrder::kOldestFirst),
                    range, why)) {
        return false;
    }
    // The most rows of any export: built as bytes (times and numbers need no quoting).
    const QByteArray noExtremes(aggregated ? 2 * static_cast<qsizetype>(indexes.size()) : 0, ',');
    QByteArray line;
    while (raw.next()) {
        const Registers registers = RegistersFromBlob(raw.value(3).toByteArray());
        line = CsvTimeBytes(raw.value(0).toLongLong());
        for (const std::size_t r : indexes) {
            line += ',';
            line += ValueText(schema::kRegisterColumns[r], registers[r]);
        }
        line += noExtremes;
        line += kLineEnd;
        csv.Line(line);
    }
    return true;
}

}  // namespace

QString CsvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    // The first special character settles it: a"b,c becomes "a""b,c" with the inner quote doubled.
    // Text without one is returned unchanged.
    for (const QChar c : text) {
        if (special.contains(c)) {
            QString quoted = text;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return text;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's time
// zone machinery.
void CivilFromDays(qint64 days, int* year, int* month, int* day) {
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

char* Digits(char* at, qint64 value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// The local zone's offset over a stretch of time, looked up once per stretch: asking the
// system for each row costs a look at the zone file (with TZ unset, twice a row).
class LocalOffsets {
  public:
    int At(TimeMs time) {
        // A change of TZ (the tests make them) starts over; reading it costs no system call.
        const char* zone = std::getenv("TZ");
        if (time < from_ || time >= until_ || zone_ != (zone == nullptr ? "\n" : zone)) {
            zone_ = zone == nullptr ? "\n" : zone;
            Look(time);
        }
        return offsetSeconds_;
    }

  private:
    void Look(TimeMs time) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(time);
        offsetSeconds_ = at.offsetFromUtc();
        const QTimeZone zone = QTimeZone::systemTimeZone();
        // Between the transitions around `time` the offset holds; without them, an hour.
        const QTimeZone::OffsetData next = zone.nextTransition(at);
        const QTimeZone::OffsetData previous = zone.previousTransition(at.addMSecs(1));
        from_ = previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch() : time;
        until_ = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : time + 3600000;
        if (!zone.isValid() || from_ > time || until_ <= time ||
            QDateTime::fromMSecsSinceEpoch(from_).offsetFromUtc() != offsetSeconds_) {
            from_ = time;  // unsure: this millisecond alone
            until_ = time + 1;
        }
    }

    TimeMs from_ = 0;
    TimeMs until_ = 0;
    int offsetSeconds_ = 0;
    std::string zone_;  // the TZ the stretch was looked up under ("\n": unset)
};

LocalOffsets& Offsets() {
    thread_local LocalOffsets offsets;
    return offsets;
}

}  // namespace

QByteArray CsvTimeBytes(TimeMs time) {
    const int offset = Offsets().At(time);
    const TimeMs local = time + static_cast<TimeMs>(offset) * 1000;
    const TimeMs days = FloorTo(local, 86400000) / 86400000;
    const TimeMs inDay = local - days * 86400000;
    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, &year, &month, &day);
    char text[32];
    char* at = Digits(text, year, 4);
    *at++ = '-';
    at = Digits(at, month, 2);
    *at++ = '-';
    at = Digits(at, day, 2);
    *at++ = 'T';
    at = Digits(at, inDay / 3600000, 2);
    *at++ = ':';
    at = Digits(at, inDay / 60000 % 60, 2);
    *at++ = ':';
    at = Digits(at, inDay / 1000 % 60, 2);
    *at++ = '.';
    at = Digits(at, inDay % 1000, 3);
    *at++ = offset < 0 ? '-' : '+';
    const int minutes = std::abs(offset) / 60;
    at = Digits(at, minutes / 60, 2);
    *at++ = ':';
    at = Digits(at, minutes % 60, 2);
    return QByteArray(text, static_cast<qsizetype>(at - text));
}

QString CsvTime(TimeMs time) {
    return QString::fromLatin1(CsvTimeBytes(time));
}

QString NumberText(const schema::RegisterColumn& column, qint64 number) {
    return QString::fromStdString(NumberString(column, number));
}

std::string NumberString(const schema::RegisterColumn& column, qint64 number) {
    const auto magnitude = static_cast<std::uint16_t>(std::min<qint64>(std::abs(number), 0x7FFF));
    std::string text;
    if (!InTenths(column)) {
        text = FormatWhole(static_cast<std::uint16_t>(std::clamp<qint64>(number, 0, 0xFFFF)));
    } else if (column.encoding == ValueEncoding::kSignedTenths) {
        const auto raw = static_cast<std::uint16_t>(magnitude | (number < 0 ? 0x8000 : 0));
        text = FormatSignedTenths(static_cast<std::uint8_t>(raw >> 8),
                                  static_cast<std::uint8_t>(raw & 0xFF));
    } else {
        text = FormatTenths(static_cast<std::uint16_t>(std::clamp<qint64>(number, 0, 0xFFFF)));
    }
    return text;
}

bool ExportCsv(const ReadStore& store, ExportKind kind, const ExportRange& range, QIODevice& out,
               QString* why) {
    CsvWriter csv(out);
    QString reason;
    const bool read = kind == ExportKind::kValues ? ExportValues(store, range, csv, &reason)
                                                  : ExportTexts(store, kind, range, csv, &reason);
    if (!read) {
        *why = QStringLiteral("无法读取历史记录 %1：%2").arg(store.Location().Display(), reason);
        return false;
    }
    if (!csv.Ok()) {
        *why = QStringLiteral("无法写出导出数据");
        return false;
    }
    return true;
}

}  // namespace lumacor::history
