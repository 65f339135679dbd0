/*
 * Turns a cell voltage reply into one display text per cell, after checking the reply's length and
 * settling how many cells to list.
 */
#include "windows/cell_voltage_decoder.h"

#include <array>
#include <cstddef>

#include "protocol/requests.h"
#include "protocol/value_format.h"

namespace lumacor {

namespace {

// Every group has at least 16 cells; the cell-count index adds the rest.
constexpr int kAlwaysShownCells = 16;
constexpr std::array<int, 3> kCellsForCountIndex = {17, 18, 19};

// The range check comes before the table lookup, so an index such as -1 or 3 falls back to 16
// instead of reading outside it.
int CellsShown(int cellCountIndex) {
    if (cellCountIndex < 0 || cellCountIndex >= static_cast<int>(kCellsForCountIndex.size())) {
        return kAlwaysShownCells;
    }
    return kCellsForCountIndex[static_cast<std::size_t>(cellCountIndex)];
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
        // The length check above covers this read even for 19 cells. A value of 125 stands for
        // 12.5 V.
        const std::uint8_t value = reply[kReplyDataOffset + static_cast<std::size_t>(cell)];
        texts.push_back({firstCellControlId + cell, FormatTenths(value)});
    }
    return texts;
}

}  // namespace lumacor
