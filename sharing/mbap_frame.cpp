/*
 * Cuts Modbus TCP requests out of a byte buffer and frames the responses. TakeMbapRequest() keeps
 * nothing between calls: the caller holds the bytes, passes them again when more have come, and
 * removes `consumed` of them after a frame. MbapResponse() copies transaction and unit from the
 * request, so the peer can match the answer.
 */
#include "sharing/mbap_frame.h"

namespace lumacor::sharing {

namespace {

constexpr std::size_t kLengthFieldEnd = 6;  // transaction, protocol, length: two bytes each

// High byte first: 0x01, 0x02 gives 0x0102. The caller makes sure that at + 1 is in range.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

MbapTake TakeMbapRequest(std::span<const std::uint8_t> bytes) {
    MbapTake take;
    // The protocol id is judged from its first byte on, the length once both of its bytes are in.
    if ((bytes.size() > 2 && bytes[2] != 0) || (bytes.size() > 3 && bytes[3] != 0)) {
        take.status = MbapTake::Status::kMalformed;
        return take;
    }
    if (bytes.size() < kLengthFieldEnd) {
        return take;
    }
    const std::size_t length = Word(bytes, 4);  // unit id and PDU
    // At least the unit id and a function code, at most the unit id and 253 bytes of PDU, so 2 to
    // 254.
    if (length < 2 || length > 1 + kMaxPduLength) {
        take.status = MbapTake::Status::kMalformed;
        return take;
    }
    if (bytes.size() < kLengthFieldEnd + length) {
        return take;
    }
    take.status = MbapTake::Status::kFrame;
    // A length of 6 consumes 12 bytes and leaves a PDU of 5; bytes of a next frame stay untouched.
    take.consumed = kLengthFieldEnd + length;
    take.request.transaction = Word(bytes, 0);
    take.request.unit = bytes[kLengthFieldEnd];
    const auto pdu = bytes.subspan(kMbapHeaderLength, length - 1);
    take.request.pdu.assign(pdu.begin(), pdu.end());
    return take;
}

std::vector<std::uint8_t> MbapResponse(const MbapRequest& request,
                                       std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(kMbapHeaderLength + pdu.size());
    PutWord(frame, request.transaction);
    PutWord(frame, 0);
    // The 1 is the unit id.
    PutWord(frame, 1 + pdu.size());
    frame.push_back(request.unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

}  // namespace lumacor::sharing
