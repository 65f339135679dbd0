#pragma once

#include <QString>
#include <cstdint>
#include <span>

#include "panel/measured_values.h"

// What the trend window can draw: the seventeen measurement values, grouped and named as on the
// main window, and the cells of each battery group.
namespace lumacor::history {

// What a series is measured in; each has an axis of its own in the trend window.
using SeriesUnit = ValueUnit;

// A group of values as the main window groups them: the panel's sections (in PanelPart
// order), then the cells of each battery group.
enum class SeriesGroup { kAcLine1, kAcLine2, kSection1, kSection2, kTemperature, kCells1, kCells2 };

// One value that can be drawn over time: one of the 17 measurement values, or one cell of a
// battery group.
struct SeriesKey {
    enum class Kind { kMeasurement, kCell };
    Kind kind = Kind::kMeasurement;
    int index = 0;  // measurement: position in the reply (0..16); cell: cell number 1..19
    int group = 0;  // cells: battery group 1 or 2

    static SeriesKey Measurement(int index) { return {Kind::kMeasurement, index, 0}; }
    static SeriesKey Cell(int group, int cell) { return {Kind::kCell, cell, group}; }
    bool operator==(const SeriesKey&) const = default;
};

// A measurement value: where it stands in the reply and how it is shown, as the panel's
// description (panel/measured_values.h) gives it. Its column in the record and the export is
// schema::kRegisterColumns[index].
struct MeasurementSeries {
    int index;          // position of the value in the reply, 0..16
    const char* label;  // the caption the operator knows from the main window
    SeriesGroup group;
    SeriesUnit unit;
};

// The 17 values in the order they stand on the main window (AC line 1, AC line 2, section 1,
// section 2, temperature), which is also the order of the export columns.
std::span<const MeasurementSeries> MeasurementSeriesTable();
const MeasurementSeries& MeasurementSeriesAt(int replyIndex);

inline constexpr int kMaxCells = 19;

// "一路A相电压", "一段 控母电压", "第一组电池 05节": the name of a series in a legend or a
// read-out.
QString SeriesName(const SeriesKey& key);
QString GroupName(SeriesGroup group);
SeriesUnit UnitOf(const SeriesKey& key);
// "伏", "安", "度".
QString UnitText(SeriesUnit unit);
// Decimals a value is shown with: 0 for whole volts and degrees, 1 for tenths.
int DecimalsOf(const SeriesKey& key);

// The number a raw register of the reply stands for, as the main window shows it (sign and
// tenths applied).
double RegisterValue(int replyIndex, std::uint16_t raw);
// The number a minute or hour aggregate of that register (register units, sign applied)
// stands for.
double AggregateValue(int replyIndex, double number);
// The record's column of a measurement value ("s1_battery_a").
const char* ColumnOf(int replyIndex);
// A cell byte (tenths of a volt) as volts.
inline double CellVolts(std::uint8_t tenths) {
    return tenths / 10.0;
}

}  // namespace lumacor::history
