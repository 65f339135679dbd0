/*
 * Counts the bytes since the last request and calls the owner back when the count completes a
 * reply, exceeds the longest length, or stops growing for long enough. StartReply resets the
 * count, Arrived either hands over or restarts the silence timer, and both ways end in HandOver.
 */
#include "serial/reply_gate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumacor {

namespace {
// What a busy machine may add to a timer before it fires.
constexpr int kSchedulerMarginMs = 20;
}  // namespace

ReplyGate::ReplyGate(std::vector<std::size_t> handOverLengths, int baudRate, Notify handOver,
                     QObject* parent)
    : QObject(parent),
      lengths_([&] {
          // Ascending order is needed by the binary search and by the flood test, which takes the
          // last element as the longest.
          std::sort(handOverLengths.begin(), handOverLengths.end());
          return std::move(handOverLengths);
      }()),
      baudRate_(baudRate),
      handOver_(std::move(handOver)) {
    silence_.setSingleShot(true);
    silence_.setTimerType(Qt::PreciseTimer);
    connect(&silence_, &QTimer::timeout, this, &ReplyGate::HandOver);
}

int ReplyGate::GapMs() const {
    // 3.5 characters of 11 bits.
    const double gap = 3.5 * 11 * 1000.0 / std::max(baudRate_, 1);
    // At 9600 baud the gap is 38500 / 9600 = 4.01 ms, rounded up to 5, and with the margin 25 ms.
    return static_cast<int>(std::ceil(gap)) + kSchedulerMarginMs;
}

bool ReplyGate::IsHandOverLength(std::size_t count) const {
    return std::binary_search(lengths_.begin(), lengths_.end(), count);
}

void ReplyGate::StartReply(std::size_t expected) {
    since_ = 0;
    // A length outside the list could never complete, so it is treated as not known.
    expected_ = IsHandOverLength(expected) ? expected : 0;
}

void ReplyGate::Arrived(std::size_t count) {
    if (count == 0) {
        return;
    }
    since_ += count;
    held_ = true;
    // With lengths 10 and 20 and 20 expected, the tenth byte only restarts the timer; with nothing
    // expected it hands over.
    const bool complete = since_ >= expected_ && IsHandOverLength(since_);
    const bool flood = lengths_.empty() || since_ > lengths_.back();
    if (complete || flood) {
        HandOver();
    } else {
        silence_.start(SilenceAllowedMs());
    }
}

int ReplyGate::SilenceAllowedMs() const {
    // The bytes of the expected reply still to come take their time on the line first.
    const std::size_t missing = since_ < expected_ ? expected_ - since_ : 0;
    const double lineMs = double(missing) * 11 * 1000.0 / std::max(baudRate_, 1);
    // With 20 bytes missing at 9600 baud, 22.9 ms of line time rounds up to 23, and the gap of 25
    // makes 48 ms.
    return static_cast<int>(std::ceil(lineMs)) + GapMs();
}

void ReplyGate::HandOver() {
    silence_.stop();
    // The flag is cleared before the callback, so bytes reported from inside it are not forgotten.
    // The count is kept, as later bytes still belong to the same reply.
    if (std::exchange(held_, false)) {
        handOver_();
    }
}

}  // namespace lumacor
