#pragma once

#include <QString>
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

    void Push(QueuedRecord record);
    // For records the writer side makes itself: tagged with the source of the last push.
    void PushFromLastSource(Record record);
    // Waits until `timeoutMs` passes, a stop or a flush is asked for; then takes everything
    // queued. `dropped` receives (and resets) the count of records let go.
    std::vector<QueuedRecord> TakeAll(int timeoutMs, DroppedRecords* dropped);
    // What was let go since the last call (or TakeAll), reset.
    DroppedRecords TakeDropped();
    // Waits until the writer reports that everything pushed before the call is kept.
    bool WaitKept(int timeoutMs);
    // The writer: everything taken so far is kept (committed, or given up for good).
    void MarkKept(std::size_t taken);
    void Stop();
    bool Stopping() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedRecord> records_;
    std::size_t limit_;
    std::size_t pushed_ = 0;  // ever pushed
    std::size_t taken_ = 0;   // ever taken (or dropped)
    std::size_t kept_ = 0;    // ever kept by the writer (or dropped)
    DroppedRecords dropped_;
    std::shared_ptr<const SourceKey> lastSource_ = std::make_shared<const SourceKey>();
    bool stopping_ = false;
    bool flushWanted_ = false;
};

}  // namespace lumacor::history
