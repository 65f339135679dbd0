/*
 * Runs each byte through a state machine that parts data from commands. The state, the verb and
 * the partly gathered subnegotiation stay in the object between calls, so a chunk may end
 * anywhere, even between an IAC and its verb. Commands reach the callback in stream order.
 */
#include "serial/telnet_decoder.h"

namespace lumacor::telnet {

void Decoder::AddPayload(std::uint8_t byte) {
    if (sub_.payload.size() < kLongestPayload) {
        sub_.payload += static_cast<char>(byte);
    } else {
        // The excess is noted as well as left out, so the whole subnegotiation is dropped later
        // instead of being delivered cut short.
        subTooLong_ = true;
    }
}

void Decoder::Feed(std::span<const std::uint8_t> bytes, std::string& data,
                   const std::function<void(const Command&)>& onCommand) {
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
            case State::kData:
                if (byte == kIac) {
                    state_ = State::kIac;
                } else {
                    data += static_cast<char>(byte);
                }
                break;
            case State::kIac:
                if (byte == kIac) {
                    data += static_cast<char>(byte);
                    state_ = State::kData;
                } else if (byte >= kWill) {
                    // The verbs are 251 to 254 and 255 was handled above, so one comparison finds
                    // all four.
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
                } else {
                    AddPayload(byte);
                }
                break;
            case State::kSbIac:
                if (byte == kIac) {
                    // A doubled IAC stands for one payload byte of 255 and counts once towards the
                    // limit.
                    AddPayload(byte);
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
