/*
 * Cuts a byte stream into checked requests: Feed hands each byte to Push, which queues a window
 * that passes the CRC for Next to take out in order of arrival.
 */
#include "sim/request_parser.h"

#include <algorithm>

#include "protocol/crc.h"

namespace lumacor {

void RequestParser::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        Push(byte);
    }
}

void RequestParser::Push(std::uint8_t byte) {
    window_[filled_++] = byte;
    if (filled_ < window_.size()) {
        return;
    }
    if (CheckFrameCrc(window_, window_.size())) {
        if (found_.size() == kQueueCapacity) {
            found_.pop_front();
            ++dropped_;
        }
        found_.push_back(window_);
        filled_ = 0;
        return;
    }
    // Seven bytes stay, so the next byte lands in the last slot and the CRC is tried again at
    // once.
    std::copy(window_.begin() + 1, window_.end(), window_.begin());
    filled_ = window_.size() - 1;
    ++discarded_;
}

std::optional<RequestFrame> RequestParser::Next() {
    if (found_.empty()) {
        return std::nullopt;
    }
    const RequestFrame frame = found_.front();
    found_.pop_front();
    return frame;
}

void RequestParser::Reset() {
    filled_ = 0;
    found_.clear();
    discarded_ = 0;
    dropped_ = 0;
}

}  // namespace lumacor
