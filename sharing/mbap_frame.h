#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The Modbus TCP application header (MBAP) around a request or response PDU: transaction id,
// protocol id 0, the length of what follows it, and the unit id. Pure: bytes in, bytes out.
namespace lumacor::sharing {

inline constexpr std::size_t kMbapHeaderLength = 7;  // the length field counts the unit id
inline constexpr std::size_t kMaxPduLength = 253;
inline constexpr std::size_t kMaxMbapFrameLength = kMbapHeaderLength + kMaxPduLength;

struct MbapRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;
};

struct MbapTake {
    enum class Status {
        kIncomplete,  // not a whole frame yet: wait for more bytes
        kMalformed,   // not Modbus TCP (protocol id not 0, or a length no frame can have)
        kFrame,       // `request` holds the first frame, `consumed` its length
    };
    Status status = Status::kIncomplete;
    std::size_t consumed = 0;
    MbapRequest request;
};

// The first frame at the start of `bytes`. A header is judged as soon as its six bytes up to
// the length are in, so a peer that sends no Modbus is found before it sends more.
MbapTake TakeMbapRequest(std::span<const std::uint8_t> bytes);

// The response frame for `request` carrying `pdu` (at most kMaxPduLength bytes).
std::vector<std::uint8_t> MbapResponse(const MbapRequest& request,
                                       std::span<const std::uint8_t> pdu);

}  // namespace lumacor::sharing
