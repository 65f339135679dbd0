#include "history/csv_export.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <array>
#include <string_view>

#include "history/clock_range.h"
#include "history/record_blobs.h"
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
    bool Ok() const { return ok_; }

  private:
    QIODevice& out_;
    bool ok_ = true;
};

// " WHERE t >= ? AND t <= ?" for the range of aggregate rows, with its bound values.
QString RangeClause(const ExportRange& range, QVariantList* binds) {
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

// Prepares and runs a statement of ClockRangeSql.
std::optional<QString> RunByClock(QSqlQuery& query, const QString& sql, const ExportRange& range) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        return query.lastError().text();
    }
    BindClockRange(query, ReadingRange(range));
    if (!query.exec()) {
        return query.lastError().text();
    }
    return std::nullopt;
}

std::optional<QString> Run(QSqlQuery& query, const QString& sql, const QVariantList& binds) {
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        return query.lastError().text();
    }
    for (const QVariant& value : binds) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        return query.lastError().text();
    }
    return std::nullopt;
}

std::optional<QString> ExportTexts(const ReadStore& store, ExportKind kind,
                                   const ExportRange& range, CsvWriter& csv) {
    const bool commands = kind == ExportKind::kCommands;
    const QString sql = commands
                            ? ClockRangeSql(schema::table::kCommand,
                                            QStringLiteral("kind, detail, user_name, frame"), {},
                                            TimeOrder::kOldestFirst)
                            : ClockRangeSql(schema::table::kEvent, QStringLiteral("kind, detail"),
                                            {}, TimeOrder::kOldestFirst);
    QSqlQuery query(store.Database());
    if (auto error = RunByClock(query, sql, range)) {
        return error;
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
    return std::nullopt;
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
std::optional<QString> ExportValues(const ReadStore& store, const ExportRange& range,
                                    CsvWriter& csv) {
    // The value columns in the main window's order, each the index of its register.
    const std::array<std::size_t, kMeasuredValueCount>& indexes = kScreenOrder;
    QVariantList binds;
    const QString where = RangeClause(range, &binds);
    const QString beforeRaw = BeforeRawRows(store, &binds);
    QSqlQuery minutes(store.Database());
    if (auto error =
            Run(minutes,
                QStringLiteral("SELECT t, %1 FROM minute%2%3 %4 ORDER BY t, source")
                    .arg(schema::MinuteValueColumns().join(QLatin1String(", ")), where,
                         where.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND"),
                         beforeRaw),
                binds)) {
        return error;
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
    if (auto error =
            RunByClock(raw,
                       ClockRangeSql(schema::table::kMeasurement, QStringLiteral("registers"), {},
                                     TimeOrder::kOldestFirst),
                       range)) {
        return error;
    }
    while (raw.next()) {
        const Registers registers = RegistersFromBlob(raw.value(3).toByteArray());
        QStringList row{CsvTime(raw.value(0).toLongLong())};
        for (const std::size_t r : indexes) {
            row << QString::fromStdString(ValueText(schema::kRegisterColumns[r], registers[r]));
        }
        for (qsizetype i = 0; aggregated && i < 2 * static_cast<qsizetype>(indexes.size()); ++i) {
            row << QString();
        }
        csv.Row(row);
    }
    return std::nullopt;
}

}  // namespace

QString CsvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    for (const QChar c : text) {
        if (special.contains(c)) {
            QString quoted = text;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return text;
}

QString CsvTime(TimeMs time) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString NumberText(const schema::RegisterColumn& column, qint64 number) {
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
    return QString::fromStdString(text);
}

std::optional<QString> ExportCsv(const ReadStore& store, ExportKind kind, const ExportRange& range,
                                 QIODevice& out) {
    CsvWriter csv(out);
    const std::optional<QString> error = kind == ExportKind::kValues
                                             ? ExportValues(store, range, csv)
                                             : ExportTexts(store, kind, range, csv);
    if (error) {
        return QStringLiteral("无法读取历史记录 %1：%2").arg(store.Location().Display(), *error);
    }
    if (!csv.Ok()) {
        return QStringLiteral("无法写出导出数据");
    }
    return std::nullopt;
}

}  // namespace lumacor::history
