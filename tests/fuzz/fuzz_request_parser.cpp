// The simulated unit's request parser on arbitrary line traffic. The requests it must find are
// fixed by the stream alone: going through the stream, the first 8 bytes with a good CRC that
// begin after the previous request (or the start) form the next request. A model computes that
// rule over the whole stream received so far, and the parser's requests, its held bytes and its
// counters must agree with it after every step.
//
// Input: a sequence of operations, each led by one byte:
//   0x00..0x7F  bytes 0-5 the length of a chunk of the bytes that follow; bit 6 asks for all
//               waiting requests after feeding it;
//   0x80        Reset();
//   0x81        the next 6 bytes with their CRC, fed as one chunk (a frame, not necessarily a
//               request the unit understands);
//   0x82        a request the monitor sends, chosen by the next byte, to the address in the one
//               after, fed as one chunk;
//   0x83..0xFF  as 0x00..0x7F on the low seven bits.
// Afterwards a measurement request is fed behind whatever came before, and must be found.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "sim/request_kind.h"
#include "sim/request_parser.h"
#include "tests/fuzz/fuzz_checks.h"

namespace lumacor::fuzz {
namespace {

constexpr std::size_t kFrameLength = RequestFrame().size();

class StreamModel {
  public:
    void Feed(std::span<const std::uint8_t> chunk) {
        const std::size_t from = stream_.size();
        stream_.insert(stream_.end(), chunk.begin(), chunk.end());
        for (std::size_t end = from + 1; end <= stream_.size(); ++end) {
            if (end - lastEnd_ >= kFrameLength &&
                ReferenceIntact(std::span(stream_).subspan(end - kFrameLength), kFrameLength)) {
                Found(end);
            }
        }
    }

    void Reset() { *this = StreamModel(); }

    // Bytes since the last request that may still start one: at most a frame less one.
    std::size_t Pending() const { return std::min(Open(), kFrameLength - 1); }

    // Bytes that can no longer start a request: all but the last seven of each open stretch.
    std::uint64_t Discarded() const {
        return closedDiscards_ + (Open() >= kFrameLength ? Open() - (kFrameLength - 1) : 0);
    }

    std::uint64_t Dropped() const { return dropped_; }

    // The requests found since the last call, as many as the parser's queue keeps.
    std::vector<RequestFrame> TakeWaiting() { return std::exchange(waiting_, {}); }

    std::size_t Size() const { return stream_.size(); }
    std::span<const std::uint8_t> Stream() const { return stream_; }

  private:
    std::size_t Open() const { return stream_.size() - lastEnd_; }

    void Found(std::size_t end) {
        RequestFrame frame{};
        std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(end - kFrameLength), kFrameLength,
                    frame.begin());
        if (waiting_.size() == RequestParser::kQueueCapacity) {
            waiting_.erase(waiting_.begin());
            ++dropped_;
        }
        waiting_.push_back(frame);
        closedDiscards_ += end - lastEnd_ - kFrameLength;
        lastEnd_ = end;
    }

    std::vector<std::uint8_t> stream_;
    std::size_t lastEnd_ = 0;
    std::uint64_t closedDiscards_ = 0;
    std::uint64_t dropped_ = 0;
    std::vector<RequestFrame> waiting_;
};

void CheckDescription(const RequestFrame& frame) {
    const PanelRequestKind kind = ClassifyPanelRequest(frame);
    const std::string description = DescribePanelRequest(frame);
    FUZZ_CHECK(!description.empty());
    FUZZ_CHECK(std::all_of(description.begin(), description.end(),
                           [](char c) { return c >= 0x20 && c < 0x7F; }));
    FUZZ_CHECK((kind == PanelRequestKind::kUnsupported) ==
               description.starts_with("unsupported request"));
    if (IsPanelRead(kind)) {
        const std::uint8_t function = frame[frame_offset::kFunction];
        FUZZ_CHECK(function >= function_code::kReadStatus &&
                   function <= function_code::kReadCellsGroup2);
    }
}

class CheckedParser {
  public:
    void Feed(std::span<const std::uint8_t> chunk) {
        parser_.Feed(chunk);
        model_.Feed(chunk);
        Verify();
    }

    void Reset() {
        parser_.Reset();
        model_.Reset();
        Verify();
        FUZZ_CHECK(!parser_.Next().has_value());
    }

    // Takes every waiting request; the last one, if any.
    std::optional<RequestFrame> Drain() {
        std::vector<RequestFrame> got;
        while (std::optional<RequestFrame> frame = parser_.Next()) {
            FUZZ_CHECK(got.size() < RequestParser::kQueueCapacity);
            FUZZ_CHECK(ReferenceIntact(*frame, frame->size()));
            CheckDescription(*frame);
            got.push_back(*frame);
        }
        FUZZ_CHECK(got == model_.TakeWaiting());
        Verify();
        return got.empty() ? std::nullopt : std::optional(got.back());
    }

    const StreamModel& Model() const { return model_; }

  private:
    void Verify() const {
        FUZZ_CHECK(parser_.PendingByteCount() < kFrameLength);
        FUZZ_CHECK(parser_.PendingByteCount() == model_.Pending());
        FUZZ_CHECK(parser_.DiscardedByteCount() == model_.Discarded());
        FUZZ_CHECK(parser_.DroppedFrameCount() == model_.Dropped());
    }

    RequestParser parser_;
    StreamModel model_;
};

RequestFrame MonitorRequest(std::uint8_t choice, std::uint8_t address) {
    switch (choice % 6) {
        case 0:
            return MeasurementRequest(address);
        case 1:
            return StatusRequest(address);
        case 2:
            return CellVoltageRequest(address, BatteryGroup::kGroup1);
        case 3:
            return CellVoltageRequest(address, BatteryGroup::kGroup2);
        case 4:
            return SetPointWrite(address, SetPoint::kFloatVoltage, choice);
        default:
            return RemoteControlWrite(address, choice % 16,
                                      (choice & 0x80) ? kRemoteOn : kRemoteOff);
    }
}

// A request behind arbitrary bytes is found, unless some 8 bytes ending inside its first seven
// happen to have a good CRC themselves and so take its start as theirs.
void CheckFoundAfterGarbage(CheckedParser& parser, std::uint8_t address) {
    const RequestFrame request = MeasurementRequest(address);
    const std::size_t start = parser.Model().Size();
    parser.Feed(request);
    const std::span<const std::uint8_t> stream = parser.Model().Stream();
    bool startTaken = false;
    for (std::size_t end = start + 1; end < start + kFrameLength; ++end) {
        startTaken =
            startTaken || (end >= kFrameLength &&
                           ReferenceIntact(stream.subspan(end - kFrameLength), kFrameLength));
    }
    const std::optional<RequestFrame> last = parser.Drain();
    if (!startTaken) {
        FUZZ_CHECK(last == std::optional(request));
    }
}

}  // namespace
}  // namespace lumacor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumacor;
    using namespace lumacor::fuzz;
    InputReader input(data, size);
    CheckedParser parser;
    const std::uint8_t address = size > 0 ? data[0] : 1;
    while (!input.Empty()) {
        const std::uint8_t op = input.TakeByte();
        if (op == 0x80) {
            parser.Reset();
        } else if (op == 0x81) {
            RequestFrame frame{};
            const std::span<const std::uint8_t> fields = input.TakeBytes(kFrameLength - 2);
            std::copy(fields.begin(), fields.end(), frame.begin());
            SetFrameCrc(frame);
            parser.Feed(frame);
        } else if (op == 0x82) {
            const std::uint8_t choice = input.TakeByte();
            parser.Feed(MonitorRequest(choice, input.TakeByte()));
        } else {
            parser.Feed(input.TakeBytes(op & 0x3FU));
            if (op & 0x40U) {
                parser.Drain();
            }
        }
    }
    parser.Drain();
    CheckFoundAfterGarbage(parser, address);
    return 0;
}
