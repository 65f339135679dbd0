/*
 * Moves the bytes of a receive event from the port into the window's buffer and then asks whether
 * the buffer holds a whole reply. CollectReply runs CollectInput first and RecogniseReply second,
 * so recognition sees the bytes just read. The traffic trace, when enabled, looks at the buffer in
 * between and does not affect the result.
 */
#include "serial/reply_collection.h"

#include <array>
#include <utility>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "serial/traffic_trace.h"

namespace lumacor {

namespace {

// The replies of the system by length, for the trace; each has a length of its own.
constexpr std::array<std::pair<std::size_t, const char*>, 3> kReplyNames{{
    {kMeasurementReplyLength, "measurement reply"},
    {kStatusReplyLength, "status reply"},
    {kCellVoltageReplyLength, "cell voltage reply"},
}};

const char* ReplyName(std::size_t length) {
    for (const auto& [replyLength, name] : kReplyNames) {
        if (replyLength == length) {
            return name;
        }
    }
    // A length outside the table still gets a name, so the trace can report any expected length.
    return "reply";
}

void TraceLengthReached(const ReceiveBuffer& buffer, std::span<const std::size_t> expected) {
    for (const std::size_t length : expected) {
        // Only an exact count is traced. If a chunk takes the buffer from 10 bytes to 30, an
        // expected length of 21 is passed over without an entry.
        if (buffer.ReceivedCount() == length) {
            traffic_trace::ReplyTested(ReplyName(length), static_cast<qsizetype>(length),
                                       CheckFrameCrc(buffer.Bytes(), length));
        }
    }
}

}  // namespace

void CollectInput(CMSComm& comm, ReceiveBuffer& buffer,
                  std::span<const std::size_t> expectedLengths) {
    if (comm.CommEvent() == comm_event::kReceive) {
        // Input() may throw, so it runs before the buffer is touched.
        const QByteArray bytes = comm.Input();
        buffer.Append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())));
        // The trace computes a CRC for a length that was reached, work that is skipped while
        // tracing is off.
        if (traffic_trace::Enabled()) {
            TraceLengthReached(buffer, expectedLengths);
        }
    }
}

std::optional<std::size_t> CollectReply(CMSComm& comm, ReceiveBuffer& buffer,
                                        std::span<const std::size_t> expectedLengths) {
    CollectInput(comm, buffer, expectedLengths);
    // Recognition runs after other events too, so a complete reply still in the buffer is reported
    // again until the owner empties it.
    return RecogniseReply(buffer, expectedLengths);
}

}  // namespace lumacor
