/*
 * Names, units and scales the series of the trend window. A table built at compile time puts the
 * measured values in screen order, while each entry keeps its reply index, the key that callers
 * pass. Labels and units are found by searching that table; decimals, scaling and column names
 * come from the record's column description at the same index. Battery cells have no table entry
 * and take their own branches.
 */
#include "history/trend_series.h"

#include <array>

#include "history/history_schema.h"

namespace lumacor::history {

namespace {

using enum SeriesGroup;
using enum ValueUnit;

// The main window's order (the export's too), built from the panel's description.
constexpr std::array<MeasurementSeries, kMeasuredValueCount> kMeasurementSeries = [] {
    std::array<MeasurementSeries, kMeasuredValueCount> series{};
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Position and reply index differ: position 6 is section 1's closing-bus voltage, which is
        // value 8 of the reply.
        const std::size_t index = kScreenOrder[i];
        const MeasuredValue& value = MeasuredValues()[index];
        // The cast needs the first five groups to match PanelPart one for one.
        series[i] = {static_cast<int>(index), value.caption, static_cast<SeriesGroup>(value.part),
                     value.unit};
    }
    return series;
}();

// The sections first, in PanelPart order; then what only the trend window groups.
static_assert(static_cast<int>(kTemperature) == static_cast<int>(PanelPart::kAlways));
constexpr std::array<const char*, 2> kCellGroupNames{"第一组电池", "第二组电池"};

// replyIndex must be 0 to 16; a negative one would turn into a huge array index.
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
    // An index outside the reply gets the last entry, the temperature, so the returned reference
    // is valid either way.
    return kMeasurementSeries.back();
}

QString GroupName(SeriesGroup group) {
    if (group == kCells1 || group == kCells2) {
        return QString::fromUtf8(kCellGroupNames[group == kCells1 ? 0 : 1]);
    }
    return QString::fromUtf8(SectionName(static_cast<PanelPart>(group)));
}

QString SeriesName(const SeriesKey& key) {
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
    return QString::fromUtf8(lumacor::UnitText(unit));
}

int DecimalsOf(const SeriesKey& key) {
    if (key.kind == SeriesKey::Kind::kCell) {
        return 1;
    }
    return InTenths(RegisterAt(key.index)) ? 1 : 0;
}

double RegisterValue(int replyIndex, std::uint16_t raw) {
    // For a battery current, 0x800C becomes -12 and then -1.2.
    return AggregateValue(replyIndex, SignedNumber(RegisterAt(replyIndex), raw));
}

double AggregateValue(int replyIndex, double number) {
    return InTenths(RegisterAt(replyIndex)) ? number / 10.0 : number;
}

const char* ColumnOf(int replyIndex) {
    return RegisterAt(replyIndex).column;
}

}  // namespace lumacor::history
