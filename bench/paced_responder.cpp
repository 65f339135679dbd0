/*
 * Plays the unit on a pty from a thread of its own. Serve reads bytes, feeds them to the parser
 * and passes each complete request to Answer, which asks the model for a reply and sends it at
 * line speed. The model, link and reply count are used by that thread while it runs; the latest
 * timing is shared under the mutex.
 */
#include "bench/paced_responder.h"

#include <poll.h>
#include <sys/prctl.h>

#include <array>

#include "sim/request_parser.h"

namespace lumacor::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

// The thread is the last member, so everything Serve uses is built before it starts.
PacedResponder::PacedResponder(std::chrono::nanoseconds byteTime,
                               std::chrono::milliseconds answerDelay, Prepare prepare)
    : byteTime_(byteTime),
      answerDelay_(answerDelay),
      prepare_(std::move(prepare)),
      thread_(&PacedResponder::Serve, this) {}

PacedResponder::~PacedResponder() {
    stopping_ = true;
    thread_.join();
}

std::optional<ReplyTiming> PacedResponder::LastReply() const {
    std::lock_guard lock(mutex_);
    return last_;
}

void PacedResponder::Serve() {
    // Sleep to the microsecond rather than with the default 50 µs timer slack, so the bytes
    // leave when a real line would carry them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    RequestParser parser;
    while (!stopping_) {
        pollfd readable{link_.MasterFd(), POLLIN, 0};
        // The 20 ms limit lets the loop notice `stopping_` on a silent line.
        if (poll(&readable, 1, 20) <= 0 || (readable.revents & POLLIN) == 0) {
            if ((readable.revents & (POLLHUP | POLLERR)) != 0) {
                std::this_thread::sleep_for(20ms);  // no one holds the device yet
            }
            continue;
        }
        std::array<std::uint8_t, 256> bytes{};
        const std::optional<std::size_t> count = link_.Read(bytes);
        const auto received = Clock::now();
        if (!count) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        parser.Feed(std::span(bytes).first(*count));
        while (const std::optional<RequestFrame> request = parser.Next()) {
            Answer(*request, received);
        }
    }
}

void PacedResponder::Answer(const RequestFrame& request, Clock::time_point received) {
    prepare_(model_, replies_ + 1);
    const std::optional<std::vector<std::uint8_t>> reply = model_.Serve(request);
    if (!reply) {
        return;
    }
    ++replies_;
    std::this_thread::sleep_until(received + answerDelay_);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < reply->size(); ++i) {
        // Each deadline counts from `start`, so a late wake-up does not delay later bytes: at 1 ms
        // a byte, the tenth is due at 10 ms.
        std::this_thread::sleep_until(start + byteTime_ * static_cast<long>(i + 1));
        // Stored before the write, so whoever sees the last byte arrive already finds its timing.
        if (i + 1 == reply->size()) {
            std::lock_guard lock(mutex_);
            last_ = ReplyTiming{replies_, received, Clock::now()};
        }
        if (!link_.Write(std::span(*reply).subspan(i, 1), 100ms)) {
            return;
        }
    }
}

}  // namespace lumacor::bench
