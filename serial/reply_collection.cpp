#include "serial/reply_collection.h"

#include "protocol/crc.h"
#include "serial/traffic_trace.h"

namespace lumacor {

namespace {

void TraceLengthsReached(const ReceiveBuffer& buffer, std::span<const ExpectedReply> expected) {
    for (const ExpectedReply& reply : expected) {
        if (buffer.ReceivedCount() == reply.length) {
            traffic_trace::ReplyTested(reply.kind, static_cast<qsizetype>(reply.length),
                                       CheckFrameCrc(buffer.Bytes(), reply.length));
        }
    }
}

}  // namespace

std::optional<std::size_t> CollectReply(CMSComm& comm, ReceiveBuffer& buffer,
                                        std::span<const ExpectedReply> expected) {
    if (comm.CommEvent() == comm_event::kReceive) {
        const QByteArray bytes = comm.Input();
        buffer.Append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())));
        if (traffic_trace::Enabled()) {
            TraceLengthsReached(buffer, expected);
        }
    }
    for (const ExpectedReply& reply : expected) {
        if (buffer.ReceivedCount() == reply.length && CheckFrameCrc(buffer.Bytes(), reply.length)) {
            return reply.length;
        }
    }
    return std::nullopt;
}

}  // namespace lumacor
