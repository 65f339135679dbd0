#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "protocol/requests.h"

namespace lumacor {

// Finds 8-byte requests in the byte stream a unit receives. Bytes pass through an 8-byte window;
// a window whose last two bytes are the CRC of the first six is a request, otherwise the oldest
// byte is dropped and the window slides on, which resynchronises after garbage or a torn frame.
// Requests for any address are found: whether one is meant for this unit is the caller's
// business, and a frame for another unit must be consumed whole rather than searched into.
//
// Memory is bounded: at most seven bytes wait for the rest of a frame and at most
// kQueueCapacity found requests wait for Next(); when the queue is full the oldest is dropped.
// Pure: no I/O, no clock.
class RequestParser {
  public:
    static constexpr std::size_t kQueueCapacity = 16;

    void Feed(std::span<const std::uint8_t> bytes);
    std::optional<RequestFrame> Next();
    void Reset();

    // Bytes held that may still become the start of a request (0 to 7).
    std::size_t PendingByteCount() const { return filled_; }
    // Bytes given up while resynchronising, since construction or Reset().
    std::uint64_t DiscardedByteCount() const { return discarded_; }
    // Requests lost because Next() was not called before the queue overflowed.
    std::uint64_t DroppedFrameCount() const { return dropped_; }

  private:
    void Push(std::uint8_t byte);

    RequestFrame window_{};
    std::size_t filled_ = 0;
    std::deque<RequestFrame> found_;
    std::uint64_t discarded_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace lumacor
