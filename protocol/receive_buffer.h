#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumacor {

// Accumulates the bytes of the reply being collected. Zero bytes count like any other.
// Its owner empties it just before each send; nothing else does.
//
// The buffer is bounded: once it holds `capacity` bytes (the owner's longest expected
// reply), further bytes are not stored but mark it overrun. An overrun buffer is longer
// than every expected reply and so recognises nothing until it is emptied, exactly as an
// unbounded one would, while a chattering line cannot grow it.
class ReceiveBuffer {
  public:
    explicit ReceiveBuffer(std::size_t capacity);

    void Append(std::span<const std::uint8_t> bytes);
    void Clear();

    // Number of bytes received since the last Clear(), counting those beyond the bound.
    std::size_t ReceivedCount() const { return received_; }
    bool Overrun() const { return received_ > bytes_.size(); }
    std::size_t Capacity() const { return capacity_; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

  private:
    std::size_t capacity_;
    std::size_t received_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Tests each expected length in order; returns the first one that the buffer holds exactly
// with a good CRC. The buffer is left as it is, whatever the outcome.
std::optional<std::size_t> RecogniseReply(const ReceiveBuffer& buffer,
                                          std::span<const std::size_t> expectedLengths);

}  // namespace lumacor
