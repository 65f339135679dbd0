#include "windows/cell_voltage_decoder.h"

#include <array>
#include <cstddef>
#include <string>

#include "protocol/requests.h"

namespace lumacor {

namespace {

// Every group has at least 16 cells; the cell-count index adds the rest.
constexpr int kAlwaysShownCells = 16;
constexpr std::array<int, 3> kCellsForCountIndex = {17, 18, 19};

int CellsShown(int cellCountIndex) {
    if (cellCountIndex < 0 || cellCountIndex >= static_cast<int>(kCellsForCountIndex.size())) {
        return kAlwaysShownCells;
    }
    return kCellsForCountIndex[static_cast<std::size_t>(cellCountIndex)];
}

// Same text as "%.1f" of value × 0.1, without the binary fraction.
std::string Tenths(std::uint8_t value) {
    return std::to_string(value / 10) + '.' + static_cast<char>('0' + value % 10);
}

}  // namespace

FieldTexts DecodeCellVoltageReply(std::span<const std::uint8_t> reply, int cellCountIndex,
                                  int firstCellControlId) {
    FieldTexts texts;
    if (reply.size() != kCellVoltageReplyLength) {
        return texts;
    }
    const int cells = CellsShown(cellCountIndex);
    texts.reserve(static_cast<std::size_t>(cells));
    for (int cell = 0; cell < cells; ++cell) {
        const std::uint8_t value = reply[kReplyDataOffset + static_cast<std::size_t>(cell)];
        texts.push_back({firstCellControlId + cell, Tenths(value)});
    }
    return texts;
}

}  // namespace lumacor
