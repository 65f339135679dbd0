/*
 * Stamps records with wall-clock time, packs the settings in force into one small integer and
 * back, and turns stored kind numbers into the operator's text.
 */
#include "history/history_records.h"

#include <QDateTime>
#include <array>
#include <utility>

namespace lumacor::history {

TimeMs NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Masking keeps an oversized field from spilling into its neighbour's bits; the defaults (1, 0, 1,
// 0) pack to 1 | 1 << 3 = 9.
int PackedSettings(const RecordedSettings& settings) {
    return (settings.acSupplyMode & 0x3) | (settings.batteryGroupIndex & 0x1) << 2 |
           (settings.cellCountIndex & 0x3) << 3 | (settings.baudIndex & 0x3) << 5;
}

// Must mirror the shifts and masks of PackedSettings(): 9 gives back 1, 0, 1, 0. Bits above the
// seventh are ignored.
RecordedSettings UnpackSettings(int packed) {
    RecordedSettings settings;
    settings.acSupplyMode = static_cast<std::uint8_t>(packed & 0x3);
    settings.batteryGroupIndex = static_cast<std::uint8_t>(packed >> 2 & 0x1);
    settings.cellCountIndex = static_cast<std::uint8_t>(packed >> 3 & 0x3);
    settings.baudIndex = static_cast<std::uint8_t>(packed >> 5 & 0x3);
    return settings;
}

namespace {

// The view returned points into a string literal, so it stays valid for the whole run.
template <std::size_t N>
std::string_view Lookup(const std::array<std::pair<int, std::string_view>, N>& table, int kind) {
    for (const auto& [number, text] : table) {
        if (number == kind) {
            return text;
        }
    }
    return {};
}

// Numbers must match EventKind; a kind without a row here reads as empty text.
constexpr std::array<std::pair<int, std::string_view>, 16> kEventTexts = {{
    {1, "告警"},
    {2, "告警消除"},
    {3, "模块开机"},
    {4, "模块关机"},
    {5, "模块故障"},
    {6, "交流状态"},
    {7, "充电状态"},
    {8, "通讯中断"},
    {9, "通讯恢复"},
    {10, "记录中断"},
    {11, "时钟回拨"},
    {12, "记录文件重建"},
    {13, "中心库中断"},
    {14, "中心库恢复"},
    {15, "告警消除（重启时发现）"},
    {16, "时钟调整"},
}};

constexpr std::array<std::pair<int, std::string_view>, 7> kCommandTexts = {{
    {1, "遥调"},
    {2, "遥控"},
    {3, "设置"},
    {4, "启动"},
    {5, "退出"},
    {6, "告警确认"},
    {7, "操作"},
}};

}  // namespace

std::string_view EventKindText(int kind) {
    return Lookup(kEventTexts, kind);
}
std::string_view CommandKindText(int kind) {
    return Lookup(kCommandTexts, kind);
}

}  // namespace lumacor::history
