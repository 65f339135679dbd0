#pragma once

#include <QRgb>
#include <vector>

#include "history/trend_series.h"
#include "records/trend_chart.h"

// How each value is drawn in the trend window: a colour from a colour-blind-safe set (Okabe
// and Ito's, without its yellow, too pale on white) and a marker shape, fixed per value, so
// that a value keeps its look whatever else is shown beside it. Values that share a colour
// differ in their marker: the same caption in the two DC sections shares its colour, section
// 2 with circles; the AC phases take the customary yellow (here orange), green and red,
// line 2 with diamonds.
namespace lumacor {

struct SeriesStyle {
    QRgb colour = 0;
    ChartMarker marker = ChartMarker::kNone;

    bool operator==(const SeriesStyle&) const = default;
};

// The value's own style.
SeriesStyle StyleOf(const history::SeriesKey& key);

// The styles of `keys` drawn together: each its own, except where two would look alike (a
// cell and a measurement value of the same colour and marker); the later then takes the
// first marker free for its colour, or else the first free look. Up to 42 values (seven
// colours, six markers) never look alike.
std::vector<SeriesStyle> StylesOf(const std::vector<history::SeriesKey>& keys);

// The colours in use.
const std::vector<QRgb>& SeriesPalette();

}  // namespace lumacor
