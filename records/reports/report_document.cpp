/*
 * Turns the queried figures, alarms and operations of a day or a month into titles, facts and
 * tables that hold nothing but text. BuildReportDocument fixes the order: three value tables, then
 * the alarms, then the operations. A value table picks the measurement series of its layout's
 * groups and gets one row per part of the period and a last one for the whole. Figures go through
 * FormatReportValue, which encodes a number as two bytes so that the shared formatter can write
 * it.
 */
#include "records/reports/report_document.h"

#include <QDateTime>
#include <QTimeZone>
#include <array>
#include <cmath>
#include <cstdlib>

#include "history/trend_series.h"
#include "panel/measurement_decoder.h"
#include "protocol/value_format.h"

namespace lumacor::reports {

namespace {

using history::SeriesGroup;

// The value tables: which groups of values share one, as the main window groups them.
struct ValueTableLayout {
    const char* caption;
    // Only the first groupCount entries are read; a layout with one group repeats it to fill the
    // array.
    std::array<SeriesGroup, 2> groups;
    int groupCount;
};
constexpr std::array<ValueTableLayout, 3> kValueTables{{
    {"交流输入", {SeriesGroup::kAcLine1, SeriesGroup::kAcLine2}, 2},
    {"直流一段", {SeriesGroup::kSection1, SeriesGroup::kSection1}, 1},
    {"直流二段、环境温度", {SeriesGroup::kSection2, SeriesGroup::kTemperature}, 2},
}};

// In the order in which AddFigures writes the numbers. Their count is also the 3 in the spans of
// value names and missing figures, so these change together.
constexpr std::array<const char*, 3> kFigureNames{"最小", "平均", "最大"};
constexpr double kSlotWidth = 1.5;
constexpr double kFigureWidth = 1.0;

// Walks the groups in layout order and the series table within each, so the columns follow the
// layout first. The pointers lead into the series table, which has to outlive them.
std::vector<const history::MeasurementSeries*> ValuesOf(const ValueTableLayout& layout) {
    std::vector<const history::MeasurementSeries*> values;
    for (int i = 0; i < layout.groupCount; ++i) {
        for (const history::MeasurementSeries& series : history::MeasurementSeriesTable()) {
            if (series.group == layout.groups[static_cast<std::size_t>(i)]) {
                values.push_back(&series);
            }
        }
    }
    return values;
}

QString SlotLabel(history::ReportKind kind, const history::ReportSlot& slot) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(slot.fromMs);
    return kind == history::ReportKind::kDay ? start.toString(QStringLiteral("HH:mm"))
                                             : start.toString(QStringLiteral("d日"));
}

// The figures of one value: three cells, or one "无数据" over them.
void AddFigures(ReportRow& row, int replyIndex, const std::optional<history::ValueStats>& stats) {
    // Spans the three columns the figures would have taken, so the values after it stay under
    // their own names.
    if (!stats) {
        row.push_back({QStringLiteral("无数据"), 3});
        return;
    }
    for (double figure : {stats->min, stats->mean, stats->max}) {
        row.push_back({FormatReportValue(replyIndex, figure)});
    }
}

ReportRow FiguresRow(const QString& label, const history::ReportSlot& slot,
                     const std::vector<const history::MeasurementSeries*>& values) {
    ReportRow row{{label}};
    bool any = false;
    for (const history::MeasurementSeries* value : values) {
        // The series index is the reply position, both for the slot's values here and for the
        // encoding FormatReportValue looks up.
        const auto& stats = slot.values[static_cast<std::size_t>(value->index)];
        any = any || stats.has_value();
        AddFigures(row, value->index, stats);
    }
    // With three values the text spans 3 × 3 = 9 columns, the whole width after the label.
    if (!any) {
        // Nothing at all recorded then: one text across the row reads better than a column of
        // them.
        row = {{label}, {QStringLiteral("无数据"), static_cast<int>(3 * values.size())}};
    }
    return row;
}

ReportTable ValueTable(const ValueTableLayout& layout, const history::ReportData& data) {
    const std::vector<const history::MeasurementSeries*> values = ValuesOf(layout);
    ReportTable table;
    table.caption = QString::fromUtf8(layout.caption);
    table.widths.push_back(kSlotWidth);
    ReportRow names{
        {data.kind == history::ReportKind::kDay ? QStringLiteral("时段") : QStringLiteral("日期")}};
    // The empty first cell stands under the slot column's name and keeps the figure names from
    // sliding into that column.
    ReportRow figures{{}};
    for (const history::MeasurementSeries* value : values) {
        names.push_back({QStringLiteral("%1（%2）")
                             .arg(QString::fromUtf8(value->label), history::UnitText(value->unit)),
                         3});
        for (const char* figure : kFigureNames) {
            figures.push_back({QString::fromUtf8(figure)});
            table.widths.push_back(kFigureWidth);
        }
    }
    table.header = {names, figures};
    for (const history::ReportSlot& slot : data.parts) {
        table.body.push_back(FiguresRow(SlotLabel(data.kind, slot), slot, values));
    }
    // The period's figures come from the query as a slot of their own; they are not worked out
    // from the rows above.
    table.body.push_back(FiguresRow(
        data.kind == history::ReportKind::kDay ? QStringLiteral("全天") : QStringLiteral("全月"),
        data.whole, values));
    return table;
}

// A kind with no text still fills its cell, with its number: 未知（42） for 42.
QString KindText(int kind, bool command) {
    const std::string_view text =
        command ? history::CommandKindText(kind) : history::EventKindText(kind);
    return text.empty() ? QStringLiteral("未知（%1）").arg(kind)
                        : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A known end comes first; without one, endUnknown tells an alarm whose end was lost from one
// still standing when the period closed.
QString AlarmEnd(const history::ReportAlarm& alarm) {
    if (alarm.endMs) {
        return ReportTime(*alarm.endMs);
    }
    return alarm.endUnknown ? QStringLiteral("不详（程序重新启动）")
                            : QStringLiteral("至时段结束未消除");
}

ReportTable AlarmTable(const history::ReportData& data) {
    ReportTable table;
    table.caption = QStringLiteral("告警记录");
    table.widths = {2.6, 2.6, 1.4, 6.0};
    table.header = {{{QStringLiteral("开始")},
                     {QStringLiteral("结束")},
                     {QStringLiteral("类别")},
                     {QStringLiteral("内容")}}};
    for (const history::ReportAlarm& alarm : data.alarms) {
        table.body.push_back({{ReportTime(alarm.startMs)},
                              {AlarmEnd(alarm)},
                              {KindText(static_cast<int>(alarm.kind), false)},
                              {alarm.detail, 1, true}});
    }
    if (table.body.empty()) {
        table.body.push_back({{QStringLiteral("本时段无告警"), 4}});
    }
    return table;
}

ReportTable OperationTable(const history::ReportData& data) {
    ReportTable table;
    table.caption = QStringLiteral("操作记录");
    // Sums to 12.6 like the alarm table's widths, so the time columns of the two tables come out
    // equally wide.
    table.widths = {2.6, 1.4, 8.6};
    table.header = {{{QStringLiteral("时间")}, {QStringLiteral("类别")}, {QStringLiteral("内容")}}};
    for (const history::LogEntry& entry : data.operations) {
        table.body.push_back(
            {{ReportTime(entry.timeMs)}, {KindText(entry.kind, true)}, {entry.detail, 1, true}});
    }
    if (table.body.empty()) {
        table.body.push_back({{QStringLiteral("本时段无操作记录"), 3}});
    }
    return table;
}

// "UTC+08:00": the times of the report are the computer's own.
QString OffsetText(qint64 timeMs) {
    const int seconds = QDateTime::fromMSecsSinceEpoch(timeMs).offsetFromUtc();
    // The sign is taken off before dividing, so it is written once: -12600 seconds gives 210
    // minutes and UTC-03:30.
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::vector<QString> Facts(const history::ReportData& data, qint64 madeAtMs) {
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(data.toMs);
    std::vector<QString> facts;
    // Midnight is fixed text here, so data.date has to be the first day of the period and
    // data.toMs the midnight that ends it: a report for 3 January runs to 4 January 00:00. The
    // offset is the one at the period's start.
    facts.push_back(
        QStringLiteral("报表时段：%1 00:00 至 %2 00:00（本机时间，%3）")
            .arg(ReportDate(data.date), ReportDate(end.date()), OffsetText(data.fromMs)));
    if (data.panel) {
        facts.push_back(QStringLiteral("监控计算机：%1　端口：%2　装置地址：%3")
                            .arg(data.panel->host, data.panel->device)
                            .arg(data.panel->address));
    } else {
        facts.push_back(QStringLiteral("记录中没有任何监控装置的数据。"));
    }
    facts.push_back(QStringLiteral("数值为该%1内各次测量的最小值、平均值和最大值；生成时间：%2")
                        .arg(data.kind == history::ReportKind::kDay ? QStringLiteral("小时")
                                                                    : QStringLiteral("日"),
                             ReportTime(madeAtMs)));
    return facts;
}

}  // namespace

// Tenths are scaled by 10 before rounding: -12.34 in signed tenths becomes -123, so the high byte
// is 0x80 and the low byte 0x7B. -0.04 rounds to 0 and gets no sign bit. The index is not checked
// and must lie within the field table.
QString FormatReportValue(int replyIndex, double value) {
    const MeasurementField& field = MeasurementFieldTable()[static_cast<std::size_t>(replyIndex)];
    const double scale = field.encoding == ValueEncoding::kWhole ? 1.0 : 10.0;
    const long long number = std::llround(value * scale);
    // Caps the magnitude so that the cast to 16 bits cannot wrap; signed tenths stop at 0x7FFF
    // because the top bit carries the sign.
    const auto magnitude = static_cast<std::uint16_t>(std::min<long long>(
        std::llabs(number), field.encoding == ValueEncoding::kSignedTenths ? 0x7FFF : 0xFFFF));
    auto high = static_cast<std::uint8_t>(magnitude >> 8);
    if (number < 0 && field.encoding == ValueEncoding::kSignedTenths) {
        high = static_cast<std::uint8_t>(high | 0x80);
    }
    return QString::fromStdString(
        FormatValue(field.encoding, high, static_cast<std::uint8_t>(magnitude & 0xFF)));
}

QString ReportTime(qint64 timeMs) {
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy/M/d HH:mm:ss"));
}

QString ReportDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy年M月d日"));
}

ReportDocument BuildReportDocument(const history::ReportData& data, qint64 madeAtMs) {
    ReportDocument document;
    const bool day = data.kind == history::ReportKind::kDay;
    document.title =
        day ? QStringLiteral("直流电源屏运行日报表") : QStringLiteral("直流电源屏运行月报表");
    document.period = day ? ReportDate(data.date) : data.date.toString(QStringLiteral("yyyy年M月"));
    document.facts = Facts(data, madeAtMs);
    for (const ValueTableLayout& layout : kValueTables) {
        document.tables.push_back(ValueTable(layout, data));
    }
    document.tables.push_back(AlarmTable(data));
    document.tables.push_back(OperationTable(data));
    return document;
}

}  // namespace lumacor::reports
