#include "records/series_style.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace lumacor {

namespace {

using Marker = ChartMarker;

constexpr QRgb kOrange = 0xe69f00;
constexpr QRgb kSky = 0x56b4e9;
constexpr QRgb kGreen = 0x009e73;
constexpr QRgb kBlue = 0x0072b2;
constexpr QRgb kVermilion = 0xd55e00;
constexpr QRgb kPurple = 0xcc79a7;
constexpr QRgb kBlack = 0x000000;

const std::vector<QRgb> kPalette{kBlue, kVermilion, kGreen, kOrange, kPurple, kSky, kBlack};

constexpr std::array<Marker, 6> kMarkers{Marker::kNone,     Marker::kCircle,  Marker::kSquare,
                                         Marker::kTriangle, Marker::kDiamond, Marker::kPentagon};

// By the value's position in the reply (0..16).
constexpr std::array<SeriesStyle, 17> kMeasurementStyles{{
    {kOrange, Marker::kTriangle},     // 一路A相电压
    {kGreen, Marker::kTriangle},      // 一路B相电压
    {kVermilion, Marker::kTriangle},  // 一路C相电压
    {kOrange, Marker::kDiamond},      // 二路A相电压
    {kGreen, Marker::kDiamond},       // 二路B相电压
    {kVermilion, Marker::kDiamond},   // 二路C相电压
    {kPurple, Marker::kNone},         // 一段 电池电流
    {kVermilion, Marker::kNone},      // 一段 控母电压
    {kBlue, Marker::kNone},           // 一段 合母电压
    {kGreen, Marker::kNone},          // 一段 电池电压
    {kOrange, Marker::kNone},         // 一段 控母电流
    {kPurple, Marker::kCircle},       // 二段 电池电流
    {kVermilion, Marker::kCircle},    // 二段 控母电压
    {kBlue, Marker::kCircle},         // 二段 合母电压
    {kGreen, Marker::kCircle},        // 二段 电池电压
    {kOrange, Marker::kCircle},       // 二段 控母电流
    {kBlack, Marker::kNone},          // 环境温度
}};

}  // namespace

SeriesStyle StyleOf(const history::SeriesKey& key) {
    if (key.kind == history::SeriesKey::Kind::kMeasurement) {
        return kMeasurementStyles.at(static_cast<std::size_t>(std::clamp(key.index, 0, 16)));
    }
    // Cells: the colours in turn, group 1 without a marker and then with squares and
    // pentagons, group 2 with circles, then triangles and diamonds.
    const auto cell = static_cast<std::size_t>(std::max(0, key.index - 1));
    const std::size_t round = cell / kPalette.size();
    const std::array<Marker, 3> group1{Marker::kNone, Marker::kSquare, Marker::kPentagon};
    const std::array<Marker, 3> group2{Marker::kCircle, Marker::kTriangle, Marker::kDiamond};
    const auto& markers = key.group == 2 ? group2 : group1;
    return {kPalette[cell % kPalette.size()], markers[std::min<std::size_t>(round, 2)]};
}

std::vector<SeriesStyle> StylesOf(const std::vector<history::SeriesKey>& keys) {
    std::vector<SeriesStyle> styles;
    for (const history::SeriesKey& key : keys) {
        SeriesStyle style = StyleOf(key);
        const auto taken = [&](const SeriesStyle& candidate) {
            return std::find(styles.begin(), styles.end(), candidate) != styles.end();
        };
        // The same colour with another marker first; only when its colour has none left, the
        // first free look of another.
        std::vector<QRgb> colours{style.colour};
        std::copy_if(kPalette.begin(), kPalette.end(), std::back_inserter(colours),
                     [&](QRgb colour) { return colour != style.colour; });
        for (std::size_t c = 0; taken(style) && c < colours.size(); ++c) {
            for (std::size_t m = 0; taken(style) && m < kMarkers.size(); ++m) {
                style = {colours[c], kMarkers[m]};
            }
        }
        styles.push_back(style);
    }
    return styles;
}

const std::vector<QRgb>& SeriesPalette() {
    return kPalette;
}

}  // namespace lumacor
