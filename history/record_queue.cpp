/*
 * Hands records from the threads that push them to a writer that takes them in batches, with the
 * changing state under one mutex. Push() adds to the deque and TakeBatch() swaps it out whole; the
 * writer then reports a batch's size to MarkKept(), which is what lets WaitKept() return. Progress
 * is judged by running totals, pushed_ against keptCount_, so dropped records must enter the
 * second one too.
 */
#include "history/record_queue.h"

#include <chrono>
#include <utility>

namespace lumacor::history {

TimeMs RecordTime(const Record& record) {
    return std::visit([](const auto& r) { return r.time; }, record);
}

void RecordQueue::Push(QueuedRecord record) {
    bool wasEmpty = false;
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
            // A dropped record never reaches MarkKept(), so it is counted here; otherwise
            // WaitKept() would time out. With 5 pushed and 1 dropped, marking the other 4 still
            // reaches 5.
            ++keptCount_;
        }
        // Read after the drop: with a limit of 1 the drop empties the queue, and the new record
        // starts a batch of its own.
        wasEmpty = records_.empty();
        if (wasEmpty) {
            firstQueued_ = Clock::now();
        }
        lastSource_ = record.source;
        records_.push_back(std::move(record));
        ++pushed_;
    }
    // The records behind the first join its batch without a wake-up: the writer sleeps until
    // the batch is due.
    if (wasEmpty) {
        work_.notify_one();
    }
}

void RecordQueue::PushFromLastSource(Record record) {
    std::shared_ptr<const SourceKey> source;
    {
        std::lock_guard lock(mutex_);
        // The lock must end before Push(), which takes the same non-recursive mutex.
        source = lastSource_;
    }
    Push({std::move(source), std::move(record)});
}

std::vector<QueuedRecord> RecordQueue::TakeBatch(Clock::time_point idleUntil,
                                                 Clock::duration gather, DroppedRecords* dropped,
                                                 bool* flushAsked) {
    std::deque<QueuedRecord> swapped;
    {
        std::unique_lock lock(mutex_);
        const auto cutShort = [this] { return stopping_ || flushWanted_; };
        work_.wait_until(lock, idleUntil, [&] { return cutShort() || !records_.empty(); });
        if (!records_.empty()) {
            // The deadline counts from the first record, not from this wait: queued at 100 ms with
            // a gather of 50, the batch is due at 150 even if the writer arrives at 130.
            work_.wait_until(lock, firstQueued_ + gather, cutShort);
        }
        ++wakeups_;
        if (flushAsked != nullptr) {
            *flushAsked = flushWanted_;
        }
        flushWanted_ = false;
        // A swap, so that the window thread never waits while a large batch is moved.
        swapped.swap(records_);
        taken_ += swapped.size();
        if (dropped != nullptr) {
            *dropped = std::exchange(dropped_, DroppedRecords{});
        }
    }
    return {std::make_move_iterator(swapped.begin()), std::make_move_iterator(swapped.end())};
}

DroppedRecords RecordQueue::TakeDropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, DroppedRecords{});
}

bool RecordQueue::WaitKept(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // A snapshot, so records pushed during the wait do not prolong it.
    const std::size_t target = pushed_;
    if (keptCount_ < target) {
        flushWanted_ = true;
        work_.notify_one();
    }
    return kept_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this, target] { return keptCount_ >= target; });
}

void RecordQueue::MarkKept(std::size_t taken) {
    {
        std::lock_guard lock(mutex_);
        keptCount_ += taken;
    }
    kept_.notify_all();
}

void RecordQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
}

bool RecordQueue::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::size_t RecordQueue::WriterWakeups() const {
    std::lock_guard lock(mutex_);
    return wakeups_;
}

}  // namespace lumacor::history
