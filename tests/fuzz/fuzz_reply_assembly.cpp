// Reply assembly as the reading windows do it: chunks of any size appended to a bounded
// ReceiveBuffer, the buffer tested for each expected length after every event, emptied only by
// its owner. Each window's buffer is shadowed by an unbounded copy of everything received, and
// every observable of the buffer is checked against that copy after each step.
//
// Input: a sequence of operations, each led by one byte:
//   0x00..0xFC  a receive event with that many bytes (the chunk; fewer if the input ends);
//   0xFD        an event that brings no bytes (only the test for a complete reply runs again);
//   0xFE        a receive event with the two CRC bytes of everything received so far, so that
//               intact replies of every length are easy to reach;
//   0xFF        the owner empties the buffers, as before a send.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/crc.h"
#include "protocol/receive_buffer.h"
#include "protocol/requests.h"
#include "tests/fuzz/fuzz_checks.h"

namespace lumacor::fuzz {
namespace {

constexpr std::uint8_t kEmptyEvent = 0xFD;
constexpr std::uint8_t kSealEvent = 0xFE;
constexpr std::uint8_t kClear = 0xFF;

// The lengths each kind of reading window tests, in its order, and so its buffer's bound.
constexpr std::array<std::size_t, 2> kMainWindowLengths = {kMeasurementReplyLength,
                                                           kStatusReplyLength};
constexpr std::array<std::size_t, 1> kBatteryWindowLengths = {kCellVoltageReplyLength};

class ShadowedBuffer {
  public:
    explicit ShadowedBuffer(std::span<const std::size_t> lengths)
        : lengths_(lengths),
          capacity_(*std::max_element(lengths.begin(), lengths.end())),
          buffer_(capacity_) {
        Verify();
    }

    void Receive(std::span<const std::uint8_t> chunk) {
        buffer_.Append(chunk);
        received_.insert(received_.end(), chunk.begin(), chunk.end());
        Verify();
    }

    void Clear() {
        buffer_.Clear();
        received_.clear();
        FUZZ_CHECK(buffer_.ReceivedCount() == 0);
        FUZZ_CHECK(buffer_.Bytes().empty());
        FUZZ_CHECK(!buffer_.Overrun());
        Verify();
    }

    // What was received since the last Clear(), without bound.
    std::span<const std::uint8_t> Received() const { return received_; }

    void Verify() const {
        const std::span<const std::uint8_t> stored = buffer_.Bytes();
        FUZZ_CHECK(buffer_.Capacity() == capacity_);
        FUZZ_CHECK(stored.size() <= capacity_);
        FUZZ_CHECK(buffer_.ReceivedCount() == received_.size());
        FUZZ_CHECK(stored.size() == std::min(received_.size(), capacity_));
        FUZZ_CHECK(std::equal(stored.begin(), stored.end(), received_.begin()));
        FUZZ_CHECK(buffer_.Overrun() == (received_.size() > capacity_));

        // The reply check against a CRC computed another way: at the lengths the window asks
        // about, at all it holds, and at those it must refuse (below 2, beyond what is stored).
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, stored.size(),
                                   stored.size() + 1, lengths_[0], lengths_.back()}) {
            FUZZ_CHECK(CheckFrameCrc(stored, length) == ReferenceIntact(stored, length));
        }
        FUZZ_CHECK(Crc16Modbus(stored) == ReferenceCrc16(stored));

        const std::vector<std::uint8_t> before(stored.begin(), stored.end());
        const std::optional<std::size_t> recognised = RecogniseReply(buffer_, lengths_);
        FUZZ_CHECK(recognised == ExpectedReply());
        // Testing leaves the buffer as it was, so testing again gives the same answer.
        FUZZ_CHECK(std::equal(before.begin(), before.end(), buffer_.Bytes().begin(),
                              buffer_.Bytes().end()));
        FUZZ_CHECK(buffer_.ReceivedCount() == received_.size());
        FUZZ_CHECK(RecogniseReply(buffer_, lengths_) == recognised);
    }

  private:
    // The first expected length that everything received matches exactly, with a good CRC.
    std::optional<std::size_t> ExpectedReply() const {
        for (std::size_t length : lengths_) {
            if (received_.size() == length && ReferenceIntact(received_, length)) {
                return length;
            }
        }
        return std::nullopt;
    }

    std::span<const std::size_t> lengths_;
    std::size_t capacity_;
    ReceiveBuffer buffer_;
    std::vector<std::uint8_t> received_;
};

}  // namespace
}  // namespace lumacor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumacor::fuzz;
    InputReader input(data, size);
    std::array<ShadowedBuffer, 2> windows = {ShadowedBuffer(kMainWindowLengths),
                                             ShadowedBuffer(kBatteryWindowLengths)};
    while (!input.Empty()) {
        const std::uint8_t op = input.TakeByte();
        for (ShadowedBuffer& window : windows) {
            if (op == kClear) {
                window.Clear();
            } else if (op == kEmptyEvent) {
                window.Verify();
            } else if (op == kSealEvent) {
                const std::uint16_t crc = ReferenceCrc16(window.Received());
                const std::array<std::uint8_t, 2> crcBytes = {
                    static_cast<std::uint8_t>(crc & 0xFFU), static_cast<std::uint8_t>(crc >> 8)};
                window.Receive(crcBytes);
            }
        }
        if (op < kEmptyEvent) {
            const std::span<const std::uint8_t> chunk = input.TakeBytes(op);
            for (ShadowedBuffer& window : windows) {
                window.Receive(chunk);
            }
        }
    }
    return 0;
}
