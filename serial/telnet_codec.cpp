/*
 * Builds outgoing telnet sequences, doubling each 255 in data and payloads so that the receiver
 * does not take it for the start of a command.
 */
#include "serial/telnet_codec.h"

namespace lumacor::telnet {

QByteArray Escape(const QByteArray& data) {
    if (!data.contains(static_cast<char>(kIac))) {
        return data;
    }
    QByteArray escaped;
    escaped.reserve(data.size() + 8);
    for (const char byte : data) {
        escaped += byte;
        if (static_cast<std::uint8_t>(byte) == kIac) {
            escaped += byte;
        }
    }
    return escaped;
}

QByteArray Subnegotiation(std::uint8_t option, const QByteArray& payload) {
    QByteArray frame;
    frame += static_cast<char>(kIac);
    frame += static_cast<char>(kSb);
    frame += static_cast<char>(option);
    // Only the payload is escaped, since the framing IACs have to stay single: payload 01 FF goes
    // out as 01 FF FF.
    frame += Escape(payload);
    frame += static_cast<char>(kIac);
    frame += static_cast<char>(kSe);
    return frame;
}

QByteArray Negotiation(std::uint8_t verb, std::uint8_t option) {
    const char bytes[] = {static_cast<char>(kIac), static_cast<char>(verb),
                          static_cast<char>(option)};
    return QByteArray(bytes, sizeof bytes);
}

}  // namespace lumacor::telnet
