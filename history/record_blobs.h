#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <span>

#include "history/history_schema.h"

// How the raw values sit in a row: the registers as the unit sent them, high byte first, and
// the state and cell bytes as they came. Packing them keeps a raw row near the payload the
// reply carried.
namespace lumacor::history {

using Registers = std::array<std::uint16_t, schema::kRegisterCount>;

inline QByteArray RegistersBlob(const Registers& registers) {
    QByteArray blob(static_cast<qsizetype>(registers.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < registers.size(); ++i) {
        blob[static_cast<qsizetype>(2 * i)] = static_cast<char>(registers[i] >> 8);
        blob[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(registers[i] & 0xFF);
    }
    return blob;
}

// Missing bytes (a row written by hand, a truncated blob) read as zero.
inline Registers RegistersFromBlob(const QByteArray& blob) {
    Registers registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const auto at = static_cast<qsizetype>(2 * i);
        if (at + 1 < blob.size()) {
            registers[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(blob[at]) << 8 |
                                                      static_cast<std::uint8_t>(blob[at + 1]));
        }
    }
    return registers;
}

template <std::size_t N>
QByteArray BytesBlob(const std::array<std::uint8_t, N>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(N));
}

template <std::size_t N>
std::array<std::uint8_t, N> BytesFromBlob(const QByteArray& blob) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N && static_cast<qsizetype>(i) < blob.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(blob[static_cast<qsizetype>(i)]);
    }
    return bytes;
}

}  // namespace lumacor::history
