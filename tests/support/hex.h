/*
 * Converts between bytes and hex text, so tests can state frames readably.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

namespace lumacor::test {

// "01 03 00 22" -> bytes; spaces are optional.
inline std::vector<std::uint8_t> Hex(const char* text) {
    const QByteArray raw = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return {raw.begin(), raw.end()};
}

// Gives uppercase pairs with single spaces, bytes 1 and 75 as "01 4B"; expected strings must be
// written the same way to compare equal.
inline QString ToHex(std::span<const std::uint8_t> bytes) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

}  // namespace lumacor::test
