#pragma once

#include <optional>
#include <span>

#include "protocol/receive_buffer.h"
#include "serial/cms_comm.h"

namespace lumacor {

// A reply a reading window waits for: its total length and a name for the trace.
struct ExpectedReply {
    std::size_t length;
    const char* kind;
};

// The receive step of a reading window, run at each OnComm of its port: a receive event
// appends the waiting bytes to `buffer`, any other event appends nothing; then each expected
// reply is tested in order. Returns the length of the reply that the buffer now holds intact,
// if any. The buffer is left as it is either way; only its owner empties it, before a send.
std::optional<std::size_t> CollectReply(CMSComm& comm, ReceiveBuffer& buffer,
                                        std::span<const ExpectedReply> expected);

}  // namespace lumacor
