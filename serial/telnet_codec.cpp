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

void Decoder::Feed(const QByteArray& bytes, QByteArray& data,
                   const std::function<void(const Command&)>& onCommand) {
    for (const char raw : bytes) {
        const auto byte = static_cast<std::uint8_t>(raw);
        switch (state_) {
            case State::kData:
                if (byte == kIac) {
                    state_ = State::kIac;
                } else {
                    data += raw;
                }
                break;
            case State::kIac:
                if (byte == kIac) {
                    data += raw;
                    state_ = State::kData;
                } else if (byte >= kWill) {
                    verb_ = byte;
                    state_ = State::kVerb;
                } else if (byte == kSb) {
                    state_ = State::kSbOption;
                } else {
                    state_ = State::kData;  // a command without option: nothing to do
                }
                break;
            case State::kVerb:
                onCommand({Command::Kind::kNegotiation, verb_, byte, {}});
                state_ = State::kData;
                break;
            case State::kSbOption:
                sub_ = {Command::Kind::kSubnegotiation, 0, byte, {}};
                subTooLong_ = false;
                state_ = State::kSbPayload;
                break;
            case State::kSbPayload:
                if (byte == kIac) {
                    state_ = State::kSbIac;
                } else if (sub_.payload.size() < kLongestPayload) {
                    sub_.payload += raw;
                } else {
                    subTooLong_ = true;
                }
                break;
            case State::kSbIac:
                if (byte == kIac) {
                    if (sub_.payload.size() < kLongestPayload) {
                        sub_.payload += raw;
                    } else {
                        subTooLong_ = true;
                    }
                    state_ = State::kSbPayload;
                } else {
                    // IAC SE ends it; any other command inside ends it too, as a broken one.
                    if (byte == kSe && !subTooLong_) {
                        onCommand(sub_);
                    }
                    sub_ = {};
                    state_ = State::kData;
                }
                break;
        }
    }
}

}  // namespace lumacor::telnet
