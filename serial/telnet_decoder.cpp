/*
 * Runs a telnet stream through a state machine one byte at a time, separating data from commands.
 * Feed() drives it; OnCommandByte() reads the byte after an IAC, also when that IAC breaks off a
 * subnegotiation, and AddPayload() collects and bounds a payload. The state, the verb and the
 * unfinished subnegotiation are members, so a command cut between two calls goes on where it
 * stopped.
 */
#include "serial/telnet_decoder.h"

namespace lumacor::telnet {

void Decoder::AddPayload(std::uint8_t byte, std::string& data) {
    if (subLength_ >= kLongestSubnegotiation) {
        // Never ended: no subnegotiation runs this long, so this is data again.
        sub_ = {};
        data += static_cast<char>(byte);
        state_ = State::kData;
        return;
    }
    ++subLength_;
    // Bytes past the limit are counted but not stored, and the count later tells a cut payload
    // from a whole one: 64 bytes are delivered, 65 are dropped at IAC SE.
    if (sub_.payload.size() < kLongestPayload) {
        sub_.payload += static_cast<char>(byte);
    }
    // Needed after an escaped IAC, which arrives here in kSbIac.
    state_ = State::kSbPayload;
}

void Decoder::OnCommandByte(std::uint8_t byte, std::string& data) {
    // Tested before the range below, because 255 is also >= kWill; what remains for that branch is
    // 251 to 254, the four verbs.
    if (byte == kIac) {
        data += static_cast<char>(byte);
        state_ = State::kData;
    } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::kVerb;
    } else if (byte == kSb) {
        state_ = State::kSbOption;
    } else {
        state_ = State::kData;  // a command without option: nothing to do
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
                OnCommandByte(byte, data);
                break;
            case State::kVerb:
                onCommand({Command::Kind::kNegotiation, verb_, byte, {}});
                state_ = State::kData;
                break;
            case State::kSbOption:
                sub_ = {Command::Kind::kSubnegotiation, 0, byte, {}};
                subLength_ = 0;
                state_ = State::kSbPayload;
                break;
            case State::kSbPayload:
                if (byte == kIac) {
                    state_ = State::kSbIac;
                } else {
                    AddPayload(byte, data);
                }
                break;
            case State::kSbIac:
                if (byte == kIac) {
                    AddPayload(byte, data);
                } else if (byte == kSe) {
                    // Judged by the count, since the stored payload never grows past
                    // kLongestPayload.
                    if (subLength_ <= kLongestPayload) {
                        onCommand(sub_);
                    }
                    sub_ = {};
                    state_ = State::kData;
                } else {
                    // Any other command ends the subnegotiation as a broken one, and is itself
                    // read: a server that never finished one still gets its next command heard.
                    sub_ = {};
                    OnCommandByte(byte, data);
                }
                break;
        }
    }
}

}  // namespace lumacor::telnet
