#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "protocol/receive_buffer.h"
#include "serial/cms_comm.h"

namespace lumacor {

// The receive step of a reading window, run at each OnComm of its port: a receive event
// appends the waiting bytes to `buffer`, any other event appends nothing; then the buffer is
// tested for each expected length in order (RecogniseReply, the one recognition of the
// system). Returns the length of the reply that the buffer now holds intact, if any. The
// buffer is left as it is either way; only its owner empties it, before a send.
std::optional<std::size_t> CollectReply(CMSComm& comm, ReceiveBuffer& buffer,
                                        std::span<const std::size_t> expectedLengths);

// The first half of CollectReply alone: the bytes a receive event brings, appended to
// `buffer` (`expectedLengths` only name them in the traffic trace). Throws SerialError when
// the port cannot be read; the buffer then holds what it held before.
void CollectInput(CMSComm& comm, ReceiveBuffer& buffer,
                  std::span<const std::size_t> expectedLengths);

}  // namespace lumacor
