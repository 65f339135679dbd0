/*
 * Describes the seventeen measurement values of a reply and turns a series key or reply position
 * into names, units, decimals and numbers. Captions, groups and units come from the table here;
 * column names, sign and tenths come from the register columns of the schema, so both must agree
 * on what a reply position means. Everything is constant data, so calls may come in any order.
 */
#include "history/trend_series.h"

#include <array>

#include "history/history_schema.h"

namespace lumacor::history {

namespace {

using enum SeriesGroup;
using enum SeriesUnit;

// Rows stand in display order, not reply order: the seventh row holds reply position 8. Look rows
// up by their index field, never by their place in the array.
constexpr std::array<MeasurementSeries, 17> kMeasurementSeries{{
    {0, "一路A相电压", kAcLine1, kVolts},
    {1, "一路B相电压", kAcLine1, kVolts},
    {2, "一路C相电压", kAcLine1, kVolts},
    {3, "二路A相电压", kAcLine2, kVolts},
    {4, "二路B相电压", kAcLine2, kVolts},
    {5, "二路C相电压", kAcLine2, kVolts},
    {8, "合母电压", kSection1, kVolts},
    {7, "控母电压", kSection1, kVolts},
    {9, "电池电压", kSection1, kVolts},
    {10, "控母电流", kSection1, kAmperes},
    {6, "电池电流", kSection1, kAmperes},
    {13, "合母电压", kSection2, kVolts},
    {12, "控母电压", kSection2, kVolts},
    {14, "电池电压", kSection2, kVolts},
    {15, "控母电流", kSection2, kAmperes},
    {11, "电池电流", kSection2, kAmperes},
    {16, "环境温度", kTemperature, kDegrees},
}};

// Subscripted with the SeriesGroup value, so the order must follow that enum; kUnitTexts depends
// on SeriesUnit in the same way.
constexpr std::array<const char*, 7> kGroupNames{
    "一路交流", "二路交流", "一段", "二段", "环境温度", "第一组电池", "第二组电池",
};

constexpr std::array<const char*, 3> kUnitTexts{"伏", "安", "度"};

// The position must exist in kRegisterColumns; there is no fallback row as in MeasurementSeriesAt.
const schema::RegisterColumn& RegisterAt(int replyIndex) {
    return schema::kRegisterColumns[static_cast<std::size_t>(replyIndex)];
}

}  // namespace

std::span<const MeasurementSeries> MeasurementSeriesTable() {
    return kMeasurementSeries;
}

const MeasurementSeries& MeasurementSeriesAt(int replyIndex) {
    for (const MeasurementSeries& series : kMeasurementSeries) {
        if (series.index == replyIndex) {
            return series;
        }
    }
    // An index no row has, such as 17, yields the last row, the ambient temperature.
    return kMeasurementSeries.back();
}

QString GroupName(SeriesGroup group) {
    return QString::fromUtf8(kGroupNames[static_cast<std::size_t>(group)]);
}

QString SeriesName(const SeriesKey& key) {
    // Any group other than 2 is named as the first. The number is padded to two digits, so cell 5
    // reads 05.
    if (key.kind == SeriesKey::Kind::kCell) {
        return QStringLiteral("%1 %2节")
            .arg(GroupName(key.group == 2 ? kCells2 : kCells1))
            .arg(key.index, 2, 10, QLatin1Char('0'));
    }
    const MeasurementSeries& series = MeasurementSeriesAt(key.index);
    const QString label = QString::fromUtf8(series.label);
    // The two sections share their captions; the section tells them apart.
    if (series.group == kSection1 || series.group == kSection2) {
        return GroupName(series.group) + QLatin1Char(' ') + label;
    }
    return label;
}

SeriesUnit UnitOf(const SeriesKey& key) {
    return key.kind == SeriesKey::Kind::kCell ? kVolts : MeasurementSeriesAt(key.index).unit;
}

QString UnitText(SeriesUnit unit) {
    return QString::fromUtf8(kUnitTexts[static_cast<std::size_t>(unit)]);
}

int DecimalsOf(const SeriesKey& key) {
    if (key.kind == SeriesKey::Kind::kCell) {
        return 1;
    }
    return RegisterAt(key.index).tenths ? 1 : 0;
}

double RegisterValue(int replyIndex, std::uint16_t raw) {
    const schema::RegisterColumn& column = RegisterAt(replyIndex);
    return AggregateValue(replyIndex, schema::RegisterNumber(column, raw));
}

double AggregateValue(int replyIndex, double number) {
    // Division in floating point keeps the fraction of a mean: 534.5 tenths become 53.45.
    return RegisterAt(replyIndex).tenths ? number / 10.0 : number;
}

const char* ColumnOf(int replyIndex) {
    return RegisterAt(replyIndex).name;
}

}  // namespace lumacor::history
