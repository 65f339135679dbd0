#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/panel_model.h"
#include "sim/pty_link.h"

namespace lumacor::bench {

// When a reply went out: the request's arrival and the moment the reply's last byte was
// handed to the pty.
struct ReplyTiming {
    std::size_t sequence = 0;  // 1 for the first reply
    std::chrono::steady_clock::time_point requestReceived;
    std::chrono::steady_clock::time_point lastByteWritten;
};

// A simulated unit made of the simulator's own parts (its pty link and panel model) that also
// tells when it wrote the last byte of each reply, which is where the reply-to-screen time
// starts. Replies go out byte by byte at the given byte time after the answer delay, as the
// simulator sends them; `prepare` may change the model before each reply.
class PacedResponder {
  public:
    using Prepare = std::function<void(PanelModel& model, std::size_t sequence)>;

    PacedResponder(std::chrono::nanoseconds byteTime, std::chrono::milliseconds answerDelay,
                   Prepare prepare);
    ~PacedResponder();

    const std::string& DevicePath() const { return link_.SlavePath(); }
    // The latest reply whose last byte has gone out (its time is taken just before the write).
    std::optional<ReplyTiming> LastReply() const;

  private:
    void Serve();
    void Answer(const RequestFrame& request, std::chrono::steady_clock::time_point received);

    const std::chrono::nanoseconds byteTime_;
    const std::chrono::milliseconds answerDelay_;
    const Prepare prepare_;
    PtyLink link_;
    PanelModel model_;
    std::size_t replies_ = 0;
    mutable std::mutex mutex_;
    std::optional<ReplyTiming> last_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace lumacor::bench
