#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "history/history_records.h"

// The hand-over between the window thread and the writer thread: a bounded queue of copies.
// Pushing never blocks on the store; when the writer cannot keep up (disk full, file locked)
// the queue keeps the newest records up to its bound and counts what it had to let go, so that
// the writer can say in a gap event what was missed.
namespace lumacor::history {

struct RejectedReply {
    TimeMs time = 0;
};

using Record = std::variant<MeasurementRecord, StatusRecord, CellsRecord, EventRecord,
                            OperationRecord, RejectedReply>;

struct QueuedRecord {
    std::shared_ptr<const SourceKey> source;
    Record record;
};

// What the queue let go while the writer could not keep up.
struct DroppedRecords {
    std::size_t count = 0;
    TimeMs first = 0;
    TimeMs last = 0;
};

TimeMs RecordTime(const Record& record);

class RecordQueue {
  public:
    // Records waiting; about a day of polling at the default cycle.
    static constexpr std::size_t kDefaultLimit = 100000;

    explicit RecordQueue(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    using Clock = std::chrono::steady_clock;

    // Wakes the writer only when the queue was empty: one notify per batch, none while it
    // gathers, so that a push costs the window thread a lock and a copy.
    void Push(QueuedRecord record);
    // For records the writer side makes itself: tagged with the source of the last push.
    void PushFromLastSource(Record record);
    // The writer's wait. Sleeps until something is queued, a stop or a flush is asked for, or
    // `idleUntil` passes; then lets the batch gather until its first record has waited
    // `gather` (a stop or a flush cuts that short) and takes everything queued. `dropped`
    // receives (and resets) the count of records let go; `flushAsked`, whether a flush was
    // asked for since the last batch (what the writer holds back must then be committed).
    std::vector<QueuedRecord> TakeBatch(Clock::time_point idleUntil, Clock::duration gather,
                                        DroppedRecords* dropped, bool* flushAsked = nullptr);
    // What was let go since the last call (or TakeAll), reset.
    DroppedRecords TakeDropped();
    // Waits until the writer reports that everything pushed before the call is kept.
    bool WaitKept(int timeoutMs);
    // The writer: everything taken so far is kept (committed, or given up for good).
    void MarkKept(std::size_t taken);
    void Stop();
    bool Stopping() const;
    // How often the writer's wait has ended (a batch, a stop, a flush, a deadline), so that a
    // test can tell an idle writer from one that keeps looking.
    std::size_t WriterWakeups() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable work_;  // the writer waits on it
    std::condition_variable kept_;  // flushes wait on it
    std::deque<QueuedRecord> records_;
    Clock::time_point firstQueued_;  // when the queue last went from empty to non-empty
    std::size_t limit_;
    std::size_t pushed_ = 0;     // ever pushed
    std::size_t taken_ = 0;      // ever taken (or dropped)
    std::size_t keptCount_ = 0;  // ever kept by the writer (or dropped)
    std::size_t wakeups_ = 0;
    DroppedRecords dropped_;
    std::shared_ptr<const SourceKey> lastSource_ = std::make_shared<const SourceKey>();
    bool stopping_ = false;
    bool flushWanted_ = false;
};

}  // namespace lumacor::history
