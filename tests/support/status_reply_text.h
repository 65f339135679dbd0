#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumacor::test {

constexpr std::size_t kStatusReplyBytes = 21;

// "3=10 11=03": byte at offset 3 is 0x10, at offset 11 0x03, every other byte 0.
inline std::vector<std::uint8_t> StatusReplyFromText(const QString& bytes) {
    std::vector<std::uint8_t> reply(kStatusReplyBytes, 0);
    for (const QString& item : bytes.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split('=');
        reply[parts[0].toUInt()] = static_cast<std::uint8_t>(parts[1].toUInt(nullptr, 16));
    }
    return reply;
}

}  // namespace lumacor::test
