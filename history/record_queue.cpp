#include "history/record_queue.h"

#include <chrono>
#include <utility>

namespace lumacor::history {

TimeMs RecordTime(const Record& record) {
    return std::visit([](const auto& r) { return r.time; }, record);
}

void RecordQueue::Push(QueuedRecord record) {
    {
        std::lock_guard lock(mutex_);
        if (records_.size() >= limit_) {
            // The oldest waiting record goes: the operator cares most about what is happening
            // now, and the gap event names the span that was lost.
            const TimeMs time = RecordTime(records_.front().record);
            if (dropped_.count == 0) {
                dropped_.first = time;
            }
            dropped_.last = time;
            ++dropped_.count;
            records_.pop_front();
            ++taken_;
            ++kept_;
        }
        records_.push_back(std::move(record));
        ++pushed_;
    }
    changed_.notify_all();
}

std::vector<QueuedRecord> RecordQueue::TakeAll(int timeoutMs, DroppedRecords* dropped) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !records_.empty() || stopping_; });
    std::vector<QueuedRecord> taken(std::make_move_iterator(records_.begin()),
                                    std::make_move_iterator(records_.end()));
    records_.clear();
    taken_ += taken.size();
    if (dropped != nullptr) {
        *dropped = dropped_;
        dropped_ = {};
    }
    return taken;
}

DroppedRecords RecordQueue::TakeDropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, DroppedRecords{});
}

bool RecordQueue::WaitKept(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const std::size_t target = pushed_;
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this, target] { return kept_ >= target; });
}

void RecordQueue::MarkKept(std::size_t taken) {
    {
        std::lock_guard lock(mutex_);
        kept_ += taken;
    }
    changed_.notify_all();
}

void RecordQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool RecordQueue::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace lumacor::history
