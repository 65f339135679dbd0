/*
 * Stores reply bytes up to a fixed bound while counting every one received, and recognises a reply
 * by exact count and CRC.
 */
#include "protocol/receive_buffer.h"

#include <algorithm>

#include "protocol/crc.h"

namespace lumacor {

ReceiveBuffer::ReceiveBuffer(std::size_t capacity) : capacity_(capacity) {
    bytes_.reserve(capacity_);
}

void ReceiveBuffer::Append(std::span<const std::uint8_t> bytes) {
    const std::size_t room = capacity_ - bytes_.size();
    const std::size_t stored = std::min(room, bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stored));
    // Counts dropped bytes too: with capacity 10 and 8 held, appending 5 stores 2 and brings the
    // count to 13.
    received_ += bytes.size();
}

void ReceiveBuffer::Clear() {
    bytes_.clear();
    received_ = 0;
}

std::optional<std::size_t> RecogniseReply(const ReceiveBuffer& buffer,
                                          std::span<const std::size_t> expectedLengths) {
    for (std::size_t length : expectedLengths) {
        // One extra byte already prevents a match, even behind an intact frame.
        if (buffer.ReceivedCount() == length && CheckFrameCrc(buffer.Bytes(), length)) {
            return length;
        }
    }
    return std::nullopt;
}

}  // namespace lumacor
