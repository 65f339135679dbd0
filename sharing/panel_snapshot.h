#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "sharing/register_map.h"

namespace lumacor::sharing {

// The feed between the acquisition and the Modbus server: the acquisition hands it every
// intact reply and every change of 通讯中断; the server's thread reads it at each request.
// Thread-safe; each call holds a small lock for a copy of a few dozen bytes, so the poll
// cycle never waits on a client.
class PanelSnapshot {
  public:
    using Clock = std::chrono::steady_clock;

    // An intact measurement or status reply: the whole frame, its CRC checked. Frames of any
    // other length are ignored.
    void OnIntactReply(std::span<const std::uint8_t> frame, Clock::time_point at = Clock::now());
    // 通讯中断 began (true) or ended (false).
    void SetCommunicationLost(bool lost);

    // What the server serves at `now`.
    PanelView ViewAt(Clock::time_point now = Clock::now()) const;

  private:
    mutable std::mutex mutex_;
    PanelView latest_;
    std::optional<Clock::time_point> measurementAt_;
    std::optional<Clock::time_point> statusAt_;
};

}  // namespace lumacor::sharing
